#pragma once
// GET /api/services/:name/logs: the newest lines of the service's two output logs.

#include <boost/asio/awaitable.hpp>

#include "api/handlers/api_state.hpp"
#include "http/request.hpp"
#include "http/response.hpp"

namespace corvane::api::handlers::service_control {

boost::asio::awaitable<http::Response> list_service_logs(ApiState state, http::Request& request);

}  // namespace corvane::api::handlers::service_control
