/*
 * Collects one child by its pidfd and turns waitid's report into the status word that waitpid
 * would give. The coroutine alternates a non-blocking collect with a wait for readability.
 */
#include "process/reap.hpp"

#include <sys/wait.h>

#include <cerrno>

#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace corvane::process {

using base::UniqueFd;

namespace {

// The wait status of a collected child, built from waitid's report.
int wait_status(const siginfo_t& info) {
  switch (info.si_code) {
    // Exit code 3 becomes 0x300; signal 11 with a core dump becomes 0x8b.
    case CLD_EXITED: return (info.si_status & 0xff) << 8;
    case CLD_KILLED: return info.si_status & 0x7f;
    case CLD_DUMPED: return (info.si_status & 0x7f) | 0x80;
    default: return 0;
  }
}

}  // namespace

std::optional<std::optional<int>> try_collect(int pidfd) {
  for (;;) {
    siginfo_t info{};
    const int collected = ::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd), &info, WEXITED | WNOHANG);
    if (collected < 0) {
      if (errno == EINTR) continue;
      return std::optional<int>{};
    }
    // With WNOHANG waitid also succeeds while the child runs, leaving si_pid at 0.
    if (info.si_pid == 0) return std::nullopt;
    return std::optional<int>{wait_status(info)};
  }
}

boost::asio::awaitable<std::optional<int>> reap(UniqueFd pidfd) {
  // The stream descriptor takes over ownership and closes the pidfd when the coroutine ends.
  boost::asio::posix::stream_descriptor watch(co_await boost::asio::this_coro::executor, pidfd.release());
  for (;;) {
    if (std::optional<std::optional<int>> status = try_collect(watch.native_handle())) co_return *status;
    co_await watch.async_wait(boost::asio::posix::stream_descriptor::wait_read, boost::asio::use_awaitable);
  }
}

}  // namespace corvane::process
