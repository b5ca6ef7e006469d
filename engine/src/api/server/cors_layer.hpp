#pragma once
// The cross-origin policy, the outermost layer. It answers every OPTIONS request itself (200,
// empty, with the allowed methods, request headers and max-age), so a preflight never meets the
// key check or a route. Every other answer gets Access-Control-Allow-Origin only when the
// request's origin is allowed, and none otherwise, so a browser withholds it from other pages.
// All its answers carry Vary on the origin and the preflight's request fields.

#include <memory>

#include "api/server/allowed_origins.hpp"
#include "http/handler.hpp"

namespace corvane::api::server {

http::Layer cors_layer(std::shared_ptr<const AllowedOrigins> origins);

}  // namespace corvane::api::server
