#pragma once
// Start, stop and restart of the whole engine, and the three resets (allowed only while stopped).

#include <boost/asio/awaitable.hpp>

#include "api/routes/api_state.hpp"
#include "http/request.hpp"
#include "http/response.hpp"

namespace corvane::api::handlers::orchestrator_control {

boost::asio::awaitable<http::Response> start_orchestrator(routes::ApiState state, http::Request& request);
boost::asio::awaitable<http::Response> stop_orchestrator(routes::ApiState state, http::Request& request);
boost::asio::awaitable<http::Response> restart_orchestrator(routes::ApiState state, http::Request& request);
boost::asio::awaitable<http::Response> reset_database(routes::ApiState state, http::Request& request);
boost::asio::awaitable<http::Response> reset_cache(routes::ApiState state, http::Request& request);
boost::asio::awaitable<http::Response> reset_data(routes::ApiState state, http::Request& request);

}  // namespace corvane::api::handlers::orchestrator_control
