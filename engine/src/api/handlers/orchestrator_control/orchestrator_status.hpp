/*
 * Declares the handler that answers with the engine's status as JSON, or with 500 if it cannot be
 * written.
 */
#pragma once
// GET /api/orchestrator/status.

#include <boost/asio/awaitable.hpp>

#include "api/handlers/api_state.hpp"
#include "http/request.hpp"
#include "http/response.hpp"

namespace corvane::api::handlers::orchestrator_control {

boost::asio::awaitable<http::Response> get_orchestrator_status(ApiState state, http::Request& request);

}  // namespace corvane::api::handlers::orchestrator_control
