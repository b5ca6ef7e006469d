/*
 * Signals a process group and polls it on a timer until no member is alive. The id is checked
 * once, before the first signal. The same liveness test then ends the wait early after SIGTERM as
 * after SIGKILL.
 */
#include "process/process_group.hpp"

#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <vector>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "proc/process_id.hpp"
#include "proc/process_table.hpp"

namespace corvane::process {

bool may_signal_group(pid_t pgid) {
  // Zero must not pass: kill with -0 would address the caller's own group.
  return pgid > 0 && proc::signallable_pid(static_cast<std::uint64_t>(pgid)) && !proc::is_engine_process(pgid);
}

bool group_has_live_members(pid_t pgid) {
  // Signal 0 only probes; a failure other than ESRCH, such as EPERM, still means a group exists.
  if (::kill(-pgid, 0) != 0) return errno != ESRCH;
  const proc::ProcessTable table;
  const std::vector<proc::ProcessStat> members = table.group_members(pgid);
  // A table that lists nothing at all cannot be read; the signal said a member exists.
  if (members.empty()) return table.pids().empty();
  return std::any_of(members.begin(), members.end(),
                     [](const proc::ProcessStat& member) { return !member.is_zombie() && member.state != 'X'; });
}

boost::asio::awaitable<bool> terminate_process_group(pid_t pgid, GroupTermination timing) {
  if (!may_signal_group(pgid)) co_return false;
  boost::asio::steady_timer pause(co_await boost::asio::this_coro::executor);
  auto wait_until_gone = [&](std::chrono::nanoseconds limit) -> boost::asio::awaitable<bool> {
    const auto give_up = std::chrono::steady_clock::now() + limit;
    while (group_has_live_members(pgid)) {
      // The limit is tested after the members, so even a zero limit looks once.
      if (std::chrono::steady_clock::now() >= give_up) co_return false;
      pause.expires_after(timing.poll);
      co_await pause.async_wait(boost::asio::use_awaitable);
    }
    co_return true;
  };
  // Any other failure goes on to the wait and then SIGKILL.
  if (::kill(-pgid, SIGTERM) != 0 && errno == ESRCH) co_return true;
  if (co_await wait_until_gone(timing.grace)) co_return true;
  ::kill(-pgid, SIGKILL);
  co_return co_await wait_until_gone(timing.kill_wait);
}

}  // namespace corvane::process
