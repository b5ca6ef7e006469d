/*
 * Declares three coroutines that answer an engine or store failure with a 500; the read alone can
 * answer 404, and the set alone looks at the request it is given.
 */
#pragma once
// The user's stored per-service overrides: read, replace, clear.

#include <boost/asio/awaitable.hpp>

#include "api/handlers/api_state.hpp"
#include "http/request.hpp"
#include "http/response.hpp"

namespace corvane::api::handlers::service_overrides {

boost::asio::awaitable<http::Response> get_service_overrides(ApiState state, http::Request& request);
boost::asio::awaitable<http::Response> set_service_overrides(ApiState state, http::Request& request);
boost::asio::awaitable<http::Response> clear_service_overrides(ApiState state, http::Request& request);

}  // namespace corvane::api::handlers::service_overrides
