/*
 * Looks up who holds a port in the socket tables and, for a stop, repeats that lookup until nobody
 * does. wait_for_port_release() calls check_port_ownership() in a loop and pauses on a timer
 * between rounds, so its coroutine is suspended instead of blocking a thread. A failed lookup
 * proves nothing about the port: it is logged and tried again until the timeout has passed.
 */
#include "reconciler/controller/port_ownership.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "log/log.hpp"
#include "reconciler/controller/controller_log.hpp"
#include "base/compact_duration.hpp"
#include "proc/port_owner.hpp"

namespace corvane::reconciler::controller {

Result<std::optional<std::uint32_t>> check_port_ownership(const proc::ProcessTable& processes,
                                                          std::uint16_t port) {
  auto lookup = proc::find_port_owner(processes, port);
  if (!lookup) return fail(CorvaneError::process(fmt::format("Failed to get sockets: {}", lookup.error())));
  if (!lookup->owner) return std::optional<std::uint32_t>{};
  return std::optional<std::uint32_t>(static_cast<std::uint32_t>(*lookup->owner));
}

boost::asio::awaitable<Result<void>> wait_for_port_release(proc::ProcessTable processes, std::uint16_t port,
                                                           std::chrono::nanoseconds timeout,
                                                           std::chrono::nanoseconds poll_interval) {
  const auto start = std::chrono::steady_clock::now();
  boost::asio::steady_timer pause(co_await boost::asio::this_coro::executor);
  for (;;) {
    const auto owner = check_port_ownership(processes, port);
    // Two layers: the Result says the tables could be read, the empty optional inside says nobody
    // holds the port.
    if (owner && !*owner) {
      log::debug(log_target, "Port {} successfully released", port);
      co_return Result<void>{};
    }
    // Read after the check, so even a zero timeout gets one check. With a 1 s timeout and a 300 ms
    // interval, checks run at about 0, 300, 600, 900 and 1200 ms, and the last one gives up.
    const bool expired = std::chrono::steady_clock::now() - start > timeout;
    if (owner) {
      if (expired) {
        co_return fail(CorvaneError::timeout(fmt::format("Port {} not released after {} (still owned by PID {})", port,
                                                         base::compact_duration(timeout), **owner)));
      }
    } else {
      log::warn(log_target, fmt::format("Error checking port {} ownership: {}", port, owner.error().to_string()));
      if (expired) {
        co_return fail(CorvaneError::timeout(
            fmt::format("Port {} release verification timed out after {}", port, base::compact_duration(timeout))));
      }
    }
    pause.expires_after(poll_interval);
    co_await pause.async_wait(boost::asio::use_awaitable);
  }
}

}  // namespace corvane::reconciler::controller
