#pragma once
// The API's fixed stack of layers, outermost first: cross-origin policy, request trace (when
// `trace_requests`), host check (on a loopback `bind_address`), cross-site guard, API key (when
// `api_key` is set) and time-out. They wrap every answer of the router, its own 404 and 405
// included. The body limit is no layer: each route's RouteOptions carry it to its extractor.

#include "api/server/api_server_config.hpp"
#include "error/result.hpp"
#include "http/router.hpp"

namespace corvane::api::server {

// Fails, adding nothing, with the configuration error when `cors_origins` holds "*".
Result<void> add_api_layers(http::Router& router, const ApiServerConfig& config, const ApiServerLimits& limits);

}  // namespace corvane::api::server
