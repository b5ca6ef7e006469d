/*
 * Logs a request on its way in and its response on the way out, with the call to the inner layers
 * in between. Method, target and version are captured before that call, so all the entries of one
 * request carry the same values.
 */
#include "api/server/request_trace_layer.hpp"

#include <chrono>
#include <cstdint>
#include <string>

#include "log/log.hpp"

namespace corvane::api::server {

namespace {

// The number is ten times the major version plus the minor; 11 and any value not listed read as
// HTTP/1.1. The views point at literals, so they stay valid across the wait for the response.
std::string_view version_text(unsigned version) {
  switch (version) {
    case 10:
      return "HTTP/1.0";
    case 20:
      return "HTTP/2.0";
    default:
      return "HTTP/1.1";
  }
}

struct RequestTrace {
  boost::asio::awaitable<http::Response> operator()(http::Request& request, http::Next next) const {
    // A steady clock, so a change of the system time cannot distort the latency or make it
    // negative before the unsigned cast.
    const auto started = std::chrono::steady_clock::now();
    // Copies: the handler may change the request while it runs.
    const std::string method = request.method;
    const std::string uri = request.target;
    const std::string_view version = version_text(request.version);
    log::debug(request_trace_log_target, "started processing request",
               {{"method", method}, {"uri", uri}, {"version", version}});

    http::Response response = co_await next(request);

    // The cast truncates: 1.9 ms is logged as 1, and anything under a millisecond as 0.
    const auto latency = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    const auto latency_ms = static_cast<std::uint64_t>(latency.count());
    log::debug(request_trace_log_target, "finished processing request",
               {{"method", method}, {"uri", uri}, {"version", version}, {"status", response.status},
                {"latency_ms", latency_ms}});
    // An entry on top of the "finished" one. A 408 from the time-out layer is outside the range
    // and logs no error.
    if (response.status >= 500 && response.status < 600) {
      log::error(request_trace_log_target, "response failed",
                 {{"method", method}, {"uri", uri}, {"version", version}, {"status", response.status},
                  {"latency_ms", latency_ms}});
    }
    co_return response;
  }
};

}  // namespace

http::Layer request_trace_layer() { return RequestTrace{}; }

}  // namespace corvane::api::server
