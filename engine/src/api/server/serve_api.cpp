#include "api/server/serve_api.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <fmt/format.h>

#include "http/connection_budget.hpp"
#include "http/http2_connection.hpp"
#include "http/io_threads.hpp"
#include "http/server.hpp"
#include "log/log.hpp"
#include "runtime/cancellation_token.hpp"

namespace corvane::api::server {

namespace {

using std::chrono::duration_cast;
using std::chrono::milliseconds;

http::ServerOptions server_options(const ApiServerLimits& limits) {
  http::ServerOptions options;
  options.connection_threads = http::IoThreads::shared();
  options.wait_for_connections = true;
  options.accept_pause_min = duration_cast<milliseconds>(limits.accept_pause);
  options.accept_pause_max = options.accept_pause_min;
  // The pause already bounds how often an accept can fail.
  options.accept_warning_interval = milliseconds(0);
  options.report_peer_accept_errors = false;
  options.events.accept_failed = [](const std::string& error) {
    log::error(server_log_target, fmt::format("accept error: {}", error));
  };
  options.events.connection_failed = [](const std::string& peer, const std::string& error) {
    log::debug(server_log_target, fmt::format("Connection error from {}: {}", peer, error));
  };

  options.deadlines = limits.deadlines;
  // Loopback, and not counted against the budget of the listeners open to the network: its limit
  // comes out of the engine's reserve.
  options.use_connection_budget = false;
  options.max_connections = limits.max_connections.value_or(http::api_connection_limit(http::current_descriptor_limit()));

  http::Http2Options http2;
  http2.deadlines = limits.deadlines;
  // The graceful close waits for streams in progress; each is bounded by the time to receive its
  // request and by the time-out layer, so the close needs no tighter limit of its own.
  http2.close_limit = duration_cast<milliseconds>(limits.deadlines.body + limits.request_timeout) + std::chrono::seconds(1);
  options.http2 = http::http2_handler(http2, options.events);
  options.h2c_upgrade = true;
  return options;
}

boost::asio::awaitable<void> stop_when(boost::asio::awaitable<void> shutdown, runtime::CancellationToken stop) {
  try {
    co_await std::move(shutdown);
  } catch (...) {
    // However the signal ends, the server must still drain and return.
  }
  stop.cancel();
}

}  // namespace

boost::asio::awaitable<void> serve_api(http::Listener listener, std::shared_ptr<const http::Router> app,
                                       boost::asio::awaitable<void> shutdown, ApiServerLimits limits) {
  using namespace boost::asio::experimental::awaitable_operators;
  const std::string address = http::endpoint_text(listener.local_endpoint());
  log::info(server_log_target,
            fmt::format("Starting Corvane API server on {} (IPv4/IPv6 with graceful shutdown)", address));
  runtime::CancellationToken stop;
  http::ServerOptions options = server_options(limits);
  co_await (http::serve(std::move(listener), std::move(app), stop, std::move(options)) &&
            stop_when(std::move(shutdown), stop));
  log::warn(server_log_target, "API server shut down gracefully");
}

}  // namespace corvane::api::server
