#pragma once
// POST /api/services/:name/healthcheck: one health check now, outside the loop's schedule.

#include <boost/asio/awaitable.hpp>

#include "api/handlers/api_state.hpp"
#include "http/request.hpp"
#include "http/response.hpp"

namespace corvane::api::handlers::service_control {

boost::asio::awaitable<http::Response> check_service_health(ApiState state, http::Request& request);

}  // namespace corvane::api::handlers::service_control
