/*
 * Declares two coroutines that take the request by reference, so the caller must keep it alive
 * until the returned awaitable has finished.
 */
#pragma once
// GET /api/services (paged) and GET /api/services/:name.

#include <boost/asio/awaitable.hpp>

#include "api/handlers/api_state.hpp"
#include "http/request.hpp"
#include "http/response.hpp"

namespace corvane::api::handlers::service_control {

boost::asio::awaitable<http::Response> list_services(ApiState state, http::Request& request);
boost::asio::awaitable<http::Response> get_service(ApiState state, http::Request& request);

}  // namespace corvane::api::handlers::service_control
