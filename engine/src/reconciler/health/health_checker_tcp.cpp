// The TCP method of HealthChecker: is a connection to 127.0.0.1:port accepted in time?

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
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
#include "base/unique_fd.hpp"
#include "runtime/timer_expiry.hpp"

namespace corvane::reconciler::health {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

namespace {

error_code system_error_code(int value) { return error_code(value, boost::system::system_category()); }

// What became of a connect whose socket turned writable: its error, none once it was accepted.
error_code connect_outcome(int socket) {
  int pending = 0;
  socklen_t length = sizeof pending;
  if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, &pending, &length) != 0) return system_error_code(errno);
  return system_error_code(pending);
}

// The connect's own error, or none once it was accepted.
asio::awaitable<error_code> connected(tcp::socket& socket) {
  auto [error] = co_await socket.async_wait(tcp::socket::wait_write, asio::as_tuple(asio::use_awaitable));
  if (error) co_return error;
  co_return connect_outcome(socket.native_handle());
}

// None when the deadline passed first. No deadline when `timeout` cannot be added to the clock.
asio::awaitable<std::optional<error_code>> connected_within(tcp::socket& socket, std::chrono::nanoseconds timeout) {
  using namespace asio::experimental::awaitable_operators;
  const auto now = std::chrono::steady_clock::now();
  if (timeout > std::chrono::steady_clock::time_point::max() - now) co_return co_await connected(socket);
  asio::steady_timer deadline(co_await asio::this_coro::executor,
                              now + std::chrono::duration_cast<std::chrono::steady_clock::duration>(timeout));
  auto first = co_await (connected(socket) || runtime::timer_expiry(deadline));
  if (first.index() == 1) {
    runtime::rethrow_cancellation(std::get<1>(first));
    co_return std::nullopt;
  }
  co_return std::get<0>(first);
}

// A connect to 127.0.0.1:`port`, closed again as soon as its outcome is known; none when the
// deadline passed first.
asio::awaitable<std::optional<error_code>> probe_port(std::uint16_t port, std::chrono::nanoseconds timeout) {
  base::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP));
  if (!fd) co_return system_error_code(errno);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const auto* target = reinterpret_cast<const sockaddr*>(&address);
  if (::connect(fd.get(), target, sizeof address) == 0) co_return error_code{};
  if (errno != EINPROGRESS) co_return system_error_code(errno);
  // Over the loopback the handshake (or the refusal) is usually done by the time connect returns:
  // a second connect tells its outcome here and now (success, the refusal, or EALREADY while it is
  // still under way), with no socket registered with the io_context, no timer and no wake-up of
  // another io thread.
  if (::connect(fd.get(), target, sizeof address) == 0 || errno == EISCONN) co_return error_code{};
  if (errno != EALREADY) co_return system_error_code(errno);
  // Still in progress: waited for on the io_context under the deadline; an attempt cut at the
  // deadline is closed with the socket rather than left running.
  tcp::socket socket(co_await asio::this_coro::executor);
  error_code assigned;
  socket.assign(tcp::v4(), fd.get(), assigned);
  if (assigned) co_return assigned;
  fd.release();
  co_return co_await connected_within(socket, timeout);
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

  // The connect runs on the io_context instead of blocking a pool thread. Nothing is sent; the
  // socket is closed as soon as the outcome is known, with an orderly FIN (asio's socket destructor
  // always cleared a linger option set to turn it into a reset, so the close stayed this one).
  std::optional<error_code> outcome;
  std::string internal_error;
  try {
    outcome = co_await probe_port(*port, timeout);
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
