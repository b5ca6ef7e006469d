/*
 * Starts a command directly, gathers its two output streams through pipes and waits for its end,
 * all under one deadline. A call goes through three stages: spawn, drain both pipes until each has
 * ended, then wait on the process descriptor and collect the exit status. Draining comes before
 * waiting because a command that fills an unread pipe would block and never exit. When the time
 * runs out, the child is killed and reaped before the error is returned.
 */
#include "service_installer/manager_command.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "process/spawn_process.hpp"
#include "base/unique_fd.hpp"

namespace app_lib::service_installer {

namespace {

using corvane::base::UniqueFd;
using Clock = std::chrono::steady_clock;

// Output beyond this is dropped: an error text, not a log.
constexpr std::size_t kOutputLimit = 64 * 1024;

struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

// Both ends are close-on-exec, so a process started meanwhile by another thread cannot inherit a
// write end and hold off the end of the stream.
Answer<Pipe> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return failure(fmt::format("cannot create a pipe: {}", std::strerror(errno)));
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\r')) text.pop_back();
  return text;
}

// The process descriptor keeps naming this child even if its number is reused. The wait after the
// kill removes the zombie and is repeated when a signal interrupts it.
void kill_and_reap(int pidfd) {
  ::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0);
  siginfo_t info{};
  while (::waitid(static_cast<idtype_t>(P_PIDFD), pidfd, &info, WEXITED) != 0 && errno == EINTR) {
  }
}

}  // namespace

std::string CommandResult::failure_text() const {
  if (std::string text = trimmed(standard_error); !text.empty()) return text;
  if (std::string text = trimmed(standard_output); !text.empty()) return text;
  if (exit_status < 0) return "the command was ended by a signal";
  return fmt::format("the command exited with status {}", exit_status);
}

Answer<CommandResult> run_manager_command(const std::vector<std::string>& arguments, std::chrono::milliseconds limit) {
  if (arguments.empty()) return failure("no command given");
  auto out = make_pipe();
  if (!out) return failure(out.error());
  auto err = make_pipe();
  if (!err) return failure(err.error());

  corvane::process::SpawnRequest request;
  request.program = arguments[0];
  request.search_path = arguments[0].find('/') == std::string::npos;
  request.arguments = arguments;
  request.environment = corvane::process::environment_with({});
  request.descriptors = {{out->write.get(), 1}, {err->write.get(), 2}};
  auto spawned = corvane::process::spawn_process(request);
  if (!spawned) return failure(fmt::format("cannot run {}: {}", arguments[0], spawned.error().to_string()));
  // The parent must drop its own write ends: while one stays open, read never reports the end of
  // the stream and the loop below runs into the deadline.
  out->write.reset();
  err->write.reset();

  CommandResult result;
  const Clock::time_point deadline = Clock::now() + limit;
  pollfd fds[2] = {{out->read.get(), POLLIN, 0}, {err->read.get(), POLLIN, 0}};
  std::string* sinks[2] = {&result.standard_output, &result.standard_error};
  int open_streams = 2;
  while (open_streams > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      kill_and_reap(spawned->pidfd.get());
      return failure(fmt::format("{} did not finish within {} ms", arguments[0], limit.count()));
    }
    // A timeout or an interrupting signal leaves no stream to read and leads back to the deadline
    // check.
    const int ready = ::poll(fds, 2, static_cast<int>(left.count()));
    if (ready < 0 && errno != EINTR) {
      kill_and_reap(spawned->pidfd.get());
      return failure(fmt::format("cannot read the output of {}: {}", arguments[0], std::strerror(errno)));
    }
    for (int i = 0; i < 2 && ready > 0; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        // Tested before the append, so the last chunk may pass the limit: 65535 bytes held plus
        // 4096 read make 69631. Later chunks are still read, then dropped, so the command does not
        // stall on a full pipe.
        if (sinks[i]->size() < kOutputLimit) sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        // poll skips negative descriptors, so an ended stream no longer wakes the loop.
        fds[i].fd = -1;
        --open_streams;
      }
    }
  }

  // Both streams ended; the command may still hold on (a daemonised grandchild kept no pipe).
  pollfd exit_fd{spawned->pidfd.get(), POLLIN, 0};
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  if (left.count() <= 0 || ::poll(&exit_fd, 1, static_cast<int>(left.count())) <= 0) {
    kill_and_reap(spawned->pidfd.get());
    return failure(fmt::format("{} did not finish within {} ms", arguments[0], limit.count()));
  }
  siginfo_t info{};
  while (::waitid(static_cast<idtype_t>(P_PIDFD), spawned->pidfd.get(), &info, WEXITED) != 0) {
    if (errno != EINTR) return failure(fmt::format("cannot collect {}: {}", arguments[0], std::strerror(errno)));
  }
  // si_status is an exit code only with CLD_EXITED; otherwise it is a signal number. Exit 3 gives
  // 3, death by SIGTERM gives -1 and not 15.
  result.exit_status = info.si_code == CLD_EXITED ? info.si_status : -1;
  return result;
}

}  // namespace app_lib::service_installer
