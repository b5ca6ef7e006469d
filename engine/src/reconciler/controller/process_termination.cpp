/*
 * Chooses what a stop may signal and then ends it. termination_target() reads the process table to
 * settle on a whole group or a single process; terminate_target() sends SIGTERM, probes with
 * signal 0 through the grace rounds, then sends SIGKILL and probes again. Signals and probes go
 * through settings.send_signal, while zombies are recognised from the process table.
 * terminate_process_group() skips the choice and takes the pid as a group id.
 */
#include "reconciler/controller/process_termination.hpp"

#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "log/log.hpp"
#include "reconciler/controller/controller_log.hpp"
#include "base/compact_duration.hpp"
#include "proc/process_id.hpp"

namespace corvane::reconciler::controller {

namespace {

boost::asio::awaitable<void> pause(std::chrono::nanoseconds duration) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, duration);
  co_await timer.async_wait(boost::asio::use_awaitable);
}

// Every member left in the group is a zombie: it has ended and only waits to be reaped.
bool only_zombies_left(const proc::ProcessTable& processes, pid_t pgid) {
  // The empty case is excluded because all_of is true for no members; a group that has vanished is
  // reported by the probe's ESRCH instead.
  const auto members = processes.group_members(pgid);
  return !members.empty() &&
         std::all_of(members.begin(), members.end(), [](const auto& member) { return member.is_zombie(); });
}

}  // namespace

int send_kill(pid_t target, int signal) { return ::kill(target, signal) == 0 ? 0 : errno; }

std::uint32_t grace_iterations(std::chrono::nanoseconds timeout) {
  // Integer division drops the rest: 1700 ms gives 3 rounds, 499 ms gives 0, which the clamp
  // raises to 1. The upper bound keeps the narrowing cast from wrapping.
  const std::int64_t count = std::chrono::duration_cast<std::chrono::milliseconds>(timeout).count() / 500;
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(count, 1, std::numeric_limits<std::uint32_t>::max()));
}

std::string errno_text(int error) {
  // Both GNU calls return null for a number they do not know, so 9999 becomes "errno 9999: Unknown
  // error".
  const char* name = ::strerrorname_np(error);
  const char* description = ::strerrordesc_np(error);
  return fmt::format("{}: {}", name ? name : fmt::format("errno {}", error), description ? description : "Unknown error");
}

TerminationTarget termination_target(const proc::ProcessTable& processes, std::uint32_t pid,
                                     const std::function<bool(pid_t leader)>& leader_is_ours) {
  const auto valid = proc::signallable_pid(pid);
  // An id that cannot be signalled is passed on as it is; terminate_target() refuses it before any
  // signal is sent.
  if (!valid) return TerminationTarget::group_of(pid);
  const auto stat = processes.stat(*valid);
  if (!stat || stat->pgid == *valid) return TerminationTarget::group_of(pid);
  const auto leader = proc::signallable_pid(static_cast<std::uint64_t>(stat->pgid));
  // A child still in the engine's own group must not widen the stop to that group, so the engine
  // is ruled out before the leader is looked at. For pid 4210 in group 4200, a living leader 4200
  // that is ours gives {4210, 4200, true}; otherwise the result is {4210, 4200, false}.
  if (leader && !proc::is_engine_process(*leader)) {
    const auto leader_stat = processes.stat(*leader);
    if (leader_stat && !leader_stat->is_zombie() && leader_is_ours(*leader)) {
      return TerminationTarget{pid, static_cast<std::uint32_t>(*leader), true};
    }
  }
  // Here pgid serves only the log line; the signals go to pid.
  return TerminationTarget{pid, static_cast<std::uint32_t>(stat->pgid), false};
}

boost::asio::awaitable<Result<void>> terminate_target(std::string service_name, TerminationTarget target,
                                                      std::chrono::nanoseconds timeout, TerminationSettings settings,
                                                      proc::ProcessTable processes) {
  const std::uint32_t pid = target.pid;
  const bool group_wide = target.whole_group;
  // The id that is really signalled, and so the one the check below must judge: the leader's group
  // id can differ from pid.
  const std::uint32_t id = group_wide ? target.pgid : pid;
  if (group_wide) {
    log::info(log_target, fmt::format("Stopping service '{}' (PID {}, PGID {}) with timeout {}", service_name, pid,
                                      target.pgid, base::compact_duration(timeout)));
  } else {
    log::info(log_target,
              fmt::format("Stopping service '{}' (PID {}, alone: its group {} has no leader of the service) "
                          "with timeout {}",
                          service_name, pid, target.pgid, base::compact_duration(timeout)));
  }
  // The same words mid-sentence and as a sentence's subject.
  const std::string what = group_wide ? fmt::format("process group {}", id) : fmt::format("process {}", id);
  const std::string subject = group_wide ? fmt::format("Process group {}", id) : fmt::format("Process {}", id);
  const auto valid = proc::signallable_pid(id);
  if (!valid || proc::is_engine_process(*valid)) {
    log::warn(log_target, fmt::format("{} is not a service's process group; nothing is signalled", subject));
    co_return Result<void>{};
  }
  // kill(2) takes a negative number as a group: -4200 reaches every member of group 4200. The
  // check above matters for this, since -1 would address every process and 0 the engine's own
  // group.
  const pid_t addressed = group_wide ? -*valid : *valid;
  // A reference is enough: settings is a by-value parameter and lives in the coroutine frame to
  // the end.
  const SignalSender& send = settings.send_signal;

  const int term = send(addressed, SIGTERM);
  if (term == 0) {
    log::debug(log_target, "Sent SIGTERM to {}", what);
  } else if (term == ESRCH) {
    log::debug(log_target, "{} already dead", subject);
    co_return Result<void>{};
  } else {
    // A refusal such as EPERM does not end the stop; the probes below decide what happens next.
    log::warn(log_target, fmt::format("Failed to send SIGTERM to {}: {}", what, errno_text(term)));
  }

  // The whole group is probed, not only its leader: a member that ignores SIGTERM after its leader
  // ended would otherwise be left running.
  const std::uint32_t grace = grace_iterations(timeout);
  for (std::uint32_t round = 1; round <= grace; ++round) {
    co_await pause(settings.grace_iteration);
    // Signal 0 delivers nothing and only tests whether the target exists. Only ESRCH proves it
    // gone; any other error lets the rounds go on.
    if (send(addressed, 0) == ESRCH) {
      log::debug(log_target, "{} terminated gracefully after {} iterations", subject, round);
      co_return Result<void>{};
    }
  }
  // Gone, or no longer ours to probe: nothing more can be done about it.
  if (send(addressed, 0) != 0) co_return Result<void>{};

  log::warn(log_target, fmt::format("{} did not terminate gracefully, sending SIGKILL", subject));
  const int kill = send(addressed, SIGKILL);
  // ESRCH means the target ended between the probe and the signal, which the first round below
  // confirms.
  if (kill != 0 && kill != ESRCH) {
    log::warn(log_target, fmt::format("Failed to SIGKILL {}: {}", what, errno_text(kill)));
  }

  // With the default settings this is 20 rounds of 500 ms, 10 s in all.
  for (std::uint32_t round = 1; round <= settings.kill_iterations; ++round) {
    co_await pause(settings.kill_iteration);
    const int probe = send(addressed, 0);
    if (probe == ESRCH) {
      log::debug(log_target, "Process {} confirmed dead and reaped after SIGKILL (iteration {})", pid, round);
      co_return Result<void>{};
    }
    // An error other than ESRCH shows neither life nor death, so the next round asks again.
    if (probe != 0) continue;
    // A zombie still accepts signal 0 until its parent reaps it, so a successful probe needs this
    // second look.
    const bool zombie = group_wide ? only_zombies_left(processes, *valid) : [&] {
      const auto stat = processes.stat(*valid);
      return stat && stat->is_zombie();
    }();
    if (zombie) {
      log::debug(log_target, "Process {} is zombie (waiting to be reaped) - considered dead (iteration {})", pid,
                 round);
      co_return Result<void>{};
    }
  }
  log::warn(log_target,
            fmt::format("Process {} survived SIGKILL after 10 seconds - may be in zombie/uninterruptible state", pid));
  co_return fail(CorvaneError::service_control(fmt::format(
      "Process {} failed to die after SIGKILL (10s timeout). Process may be in zombie/uninterruptible state.", pid)));
}

boost::asio::awaitable<Result<void>> terminate_process_group(std::string service_name, std::uint32_t pid,
                                                             std::chrono::nanoseconds timeout,
                                                             TerminationSettings settings,
                                                             proc::ProcessTable processes) {
  // Works without the process table, so a group whose leader has already exited is still reached
  // through its id.
  co_return co_await terminate_target(std::move(service_name), TerminationTarget::group_of(pid), timeout,
                                      std::move(settings), std::move(processes));
}

}  // namespace corvane::reconciler::controller
