#pragma once
// Start, stop and restart of the whole engine, and the three resets (allowed only while stopped).

#include <boost/asio/awaitable.hpp>

#include "api/handlers/api_state.hpp"
#include "http/request.hpp"
#include "http/response.hpp"

namespace corvane::api::handlers::orchestrator_control {

boost::asio::awaitable<http::Response> start_orchestrator(ApiState state, http::Request& request);
boost::asio::awaitable<http::Response> stop_orchestrator(ApiState state, http::Request& request);
boost::asio::awaitable<http::Response> restart_orchestrator(ApiState state, http::Request& request);
boost::asio::awaitable<http::Response> reset_database(ApiState state, http::Request& request);
boost::asio::awaitable<http::Response> reset_cache(ApiState state, http::Request& request);
boost::asio::awaitable<http::Response> reset_data(ApiState state, http::Request& request);

}  // namespace corvane::api::handlers::orchestrator_control
