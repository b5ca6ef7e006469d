/*
 * Lets a request through unless its method may change state and its Origin is present but not in
 * the shared list.
 */
#include "api/server/cross_site_guard.hpp"

namespace corvane::api::server {

namespace {

bool is_safe_method(std::string_view method) { return method == "GET" || method == "HEAD" || method == "OPTIONS"; }

struct CrossSiteGuard {
  std::shared_ptr<const AllowedOrigins> origins;

  boost::asio::awaitable<http::Response> operator()(http::Request& request, http::Next next) const {
    if (!is_safe_method(request.method)) {
      // A request without Origin, as command-line clients usually send, passes. The literal value
      // "null" counts as an origin and is refused unless listed.
      if (const auto origin = request.headers.get("Origin"); origin && !origins->allows(*origin)) {
        co_return http::Response::empty(403);
      }
    }
    co_return co_await next(request);
  }
};

}  // namespace

http::Layer cross_site_guard(std::shared_ptr<const AllowedOrigins> origins) {
  return CrossSiteGuard{std::move(origins)};
}

}  // namespace corvane::api::server
