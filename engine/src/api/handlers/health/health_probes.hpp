/*
 * Declares two probe handlers: one tells whether the engine runs, the other also weighs how long
 * ago a reconciliation last succeeded.
 */
#pragma once
// The plain-text probes /livez and /readyz.

#include <boost/asio/awaitable.hpp>

#include "api/handlers/api_state.hpp"
#include "http/request.hpp"
#include "http/response.hpp"

namespace corvane::api::handlers::health {

boost::asio::awaitable<http::Response> livez(ApiState state, http::Request& request);
boost::asio::awaitable<http::Response> readyz(ApiState state, http::Request& request);

}  // namespace corvane::api::handlers::health
