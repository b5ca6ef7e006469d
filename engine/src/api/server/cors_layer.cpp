/*
 * Decides from the Origin header whether a browser may read the answer, and answers OPTIONS
 * without calling the inner layers. The decision is made before the request goes inward and
 * applied to the response on the way out, preflight or not.
 */
#include "api/server/cors_layer.hpp"

#include <optional>
#include <string>

namespace corvane::api::server {

namespace {

// "X-API-Key" is left out on purpose: a page in a browser cannot send the key across origins.
constexpr std::string_view kAllowMethods = "GET,POST,DELETE";
constexpr std::string_view kAllowHeaders = "content-type,authorization";
// In seconds: a browser may reuse a preflight answer for up to an hour.
constexpr std::string_view kMaxAge = "3600";
constexpr std::string_view kVary = "origin, access-control-request-method, access-control-request-headers";
constexpr std::string_view kAllowOrigin = "Access-Control-Allow-Origin";

http::Response preflight_answer() {
  http::Response response = http::Response::empty(200);
  response.headers.add("Access-Control-Allow-Methods", std::string(kAllowMethods));
  response.headers.add("Access-Control-Allow-Headers", std::string(kAllowHeaders));
  response.headers.add("Access-Control-Max-Age", std::string(kMaxAge));
  return response;
}

struct CorsLayer {
  std::shared_ptr<const AllowedOrigins> origins;

  boost::asio::awaitable<http::Response> operator()(http::Request& request, http::Next next) const {
    // An owned copy, since the inner layers receive the request by mutable reference and could
    // change its headers.
    std::optional<std::string> allowed_origin;
    if (const auto origin = request.headers.get("Origin"); origin && origins->allows(*origin)) {
      allowed_origin.emplace(*origin);
    }
    http::Response response;
    if (request.method == "OPTIONS") {
      response = preflight_answer();
    } else {
      response = co_await next(request);
    }
    // Setting or removing the field overrides whatever an inner handler put there, so this layer
    // alone decides. A refused preflight still has status 200; the missing field is what makes the
    // browser stop.
    if (allowed_origin) {
      response.headers.set(kAllowOrigin, std::move(*allowed_origin));
    } else {
      response.headers.remove(kAllowOrigin);
    }
    response.headers.add("Vary", std::string(kVary));
    co_return response;
  }
};

}  // namespace

http::Layer cors_layer(std::shared_ptr<const AllowedOrigins> origins) { return CorsLayer{std::move(origins)}; }

}  // namespace corvane::api::server
