// The TCP method of HealthChecker: is a connection to 127.0.0.1:port accepted in time?

#include <chrono>
#include <exception>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "log/log.hpp"
#include "reconciler/health/health_checker.hpp"
#include "reconciler/health/health_log.hpp"
#include "runtime/timer_expiry.hpp"

namespace corvane::reconciler::health {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// The connect's own error, or none once it was accepted.
asio::awaitable<boost::system::error_code> connect(tcp::socket& socket, tcp::endpoint address) {
  auto [error] = co_await socket.async_connect(address, asio::as_tuple(asio::use_awaitable));
  co_return error;
}

// None when the deadline passed first. No deadline when `timeout` cannot be added to the clock.
asio::awaitable<std::optional<boost::system::error_code>> connect_within(tcp::socket& socket, tcp::endpoint address,
                                                                         std::chrono::nanoseconds timeout) {
  using namespace asio::experimental::awaitable_operators;
  const auto now = std::chrono::steady_clock::now();
  if (timeout > std::chrono::steady_clock::time_point::max() - now) co_return co_await connect(socket, address);
  asio::steady_timer deadline(co_await asio::this_coro::executor,
                              now + std::chrono::duration_cast<std::chrono::steady_clock::duration>(timeout));
  auto first = co_await (connect(socket, address) || runtime::timer_expiry(deadline));
  if (first.index() == 1) {
    runtime::rethrow_cancellation(std::get<1>(first));
    co_return std::nullopt;
  }
  co_return std::get<0>(first);
}

}  // namespace

asio::awaitable<HealthStatus> HealthChecker::check_tcp(const ServiceInstance& instance,
                                                       std::optional<std::uint16_t> port,
                                                       std::chrono::nanoseconds timeout) const {
  const std::string& service = instance.service.name;
  if (!port) {
    log::warn(log_target, "No TCP port configured for health check", {{"service", service}});
    // Nothing to check is no failure: the verdict stays unknown and restarts nobody.
    co_return HealthStatus::unknown("No TCP port configured");
  }
  const std::string addr = fmt::format("127.0.0.1:{}", *port);
  log::debug(log_target, "Performing TCP health check", {{"service", service}, {"addr", addr}});

  // The connect runs on the io_context under a timer instead of blocking a pool thread; an attempt
  // cut at the deadline is closed with the socket rather than left running.
  std::optional<boost::system::error_code> outcome;
  std::string internal_error;
  try {
    tcp::socket socket(co_await asio::this_coro::executor);
    outcome = co_await connect_within(socket, tcp::endpoint(asio::ip::address_v4::loopback(), *port), timeout);
    if (outcome && !*outcome) {
      // Closed with a reset rather than a FIN: the side that closes first would otherwise hold the
      // address pair in TIME_WAIT for a minute, one more socket per check in every table the engine
      // reads. Nothing was sent, so the service loses nothing.
      boost::system::error_code ignored;
      socket.set_option(asio::socket_base::linger(true, 0), ignored);
    }
  } catch (const boost::system::system_error& error) {
    // Cancellation of the caller's wait ends the check; it is not an outcome.
    if (error.code() == asio::error::operation_aborted) throw;
    internal_error = error.what();
  } catch (const std::exception& error) {
    internal_error = error.what();
  }

  if (!internal_error.empty()) {
    log::error(log_target, "TCP health check failed: spawn error",
               {{"service", service}, {"port", *port}, {"error", internal_error}});
    co_return HealthStatus::unhealthy(fmt::format("Internal error: {}", internal_error));
  }
  if (!outcome) {
    const auto timeout_ms = std::chrono::duration_cast<std::chrono::milliseconds>(timeout).count();
    log::error(log_target, "TCP health check timed out",
               {{"service", service}, {"port", *port}, {"timeout_ms", timeout_ms}});
    co_return HealthStatus::unhealthy(fmt::format("TCP connection timed out on port {}", *port));
  }
  if (*outcome) {
    const std::string error = outcome->category() == boost::system::system_category()
                                  ? CorvaneError::io(outcome->value()).message()
                                  : outcome->message();
    log::warn(log_target, "TCP health check failed: connection refused",
              {{"service", service}, {"port", *port}, {"error", error}});
    co_return HealthStatus::unhealthy(fmt::format("TCP connection failed on port {}: {}", *port, error));
  }
  log_passed(passed_level(instance.status.health.status), "TCP health check passed",
             {{"service", service}, {"port", *port}});
  co_return HealthStatus::healthy();
}

}  // namespace corvane::reconciler::health
