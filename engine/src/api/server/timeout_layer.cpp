/*
 * Runs the inner handler under a time limit and passes its response on, or answers 408 with an
 * empty body when with_timeout returns an error instead of a response.
 */
#include "api/server/timeout_layer.hpp"

#include "runtime/with_timeout.hpp"

namespace corvane::api::server {

namespace {

struct TimeoutLayer {
  std::chrono::nanoseconds limit;

  boost::asio::awaitable<http::Response> operator()(http::Request& request, http::Next next) const {
    Result<http::Response> answered = co_await runtime::with_timeout(next(request), limit, "request");
    if (!answered) co_return http::Response::empty(408);
    co_return std::move(*answered);
  }
};

}  // namespace

http::Layer timeout_layer(std::chrono::nanoseconds limit) { return TimeoutLayer{limit}; }

}  // namespace corvane::api::server
