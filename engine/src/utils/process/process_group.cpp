/*
 * Ends a process group in two stages: SIGTERM with a polled grace period, then SIGKILL with a
 * second polled wait. Whether the group still lives is decided by a null signal and then by a scan
 * of /proc, so a group left with nothing but zombies counts as gone.
 */
#include "utils/process/process_group.hpp"

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace corvane::utils::process {

namespace {

// The state letter and group of /proc/<pid>/stat; the command name may hold spaces and parentheses,
// so the fields are read after its last ')'.
bool read_state(const std::string& pid, char& state, long& pgrp) {
  std::ifstream stat("/proc/" + pid + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return false;
  const auto close = text.rfind(')');
  if (close == std::string::npos) return false;
  std::istringstream fields(text.substr(close + 1));
  long parent = 0;
  return static_cast<bool>(fields >> state >> parent >> pgrp);
}

bool has_live_member_in_proc(pid_t pgid) {
  std::unique_ptr<DIR, int (*)(DIR*)> proc(::opendir("/proc"), ::closedir);
  // Without /proc the scan cannot rule out a live member, so the null signal's answer stands and
  // the group counts as live.
  if (!proc) return true;
  while (const dirent* entry = ::readdir(proc.get())) {
    const std::string name = entry->d_name;
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    char state = 0;
    long pgrp = 0;
    // A process that exits between readdir and the read makes read_state fail and is passed over.
    if (read_state(name, state, pgrp) && pgrp == pgid && state != 'Z' && state != 'X') return true;
  }
  return false;
}

}  // namespace

bool may_signal_group(pid_t pgid) {
  return pgid > 0 && static_cast<std::int64_t>(pgid) < (std::int64_t{1} << 31) && pgid != ::getpid() &&
         pgid != ::getpgrp();
}

bool group_has_live_members(pid_t pgid) {
  // Signal 0 delivers nothing and just tests for existence; an error such as EPERM still means
  // that the group exists.
  if (::kill(-pgid, 0) != 0) return errno != ESRCH;
  return has_live_member_in_proc(pgid);
}

boost::asio::awaitable<bool> terminate_process_group(pid_t pgid, GroupTermination timing) {
  if (!may_signal_group(pgid)) co_return false;
  boost::asio::steady_timer pause(co_await boost::asio::this_coro::executor);
  auto wait_until_gone = [&](std::chrono::nanoseconds limit) -> boost::asio::awaitable<bool> {
    const auto give_up = std::chrono::steady_clock::now() + limit;
    // Liveness is tested before the deadline, so even a zero limit gets one check.
    while (group_has_live_members(pgid)) {
      if (std::chrono::steady_clock::now() >= give_up) co_return false;
      pause.expires_after(timing.poll);
      co_await pause.async_wait(boost::asio::use_awaitable);
    }
    co_return true;
  };
  if (::kill(-pgid, SIGTERM) != 0 && errno == ESRCH) co_return true;
  if (co_await wait_until_gone(timing.grace)) co_return true;
  ::kill(-pgid, SIGKILL);
  co_return co_await wait_until_gone(timing.kill_wait);
}

}  // namespace corvane::utils::process
