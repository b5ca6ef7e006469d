#include "api/handlers/orchestrator_control/orchestrator_control.hpp"

#include "api/models/json_answer.hpp"

namespace corvane::api::handlers::orchestrator_control {

boost::asio::awaitable<http::Response> start_orchestrator(routes::ApiState, http::Request&) { co_return models::no_content(501); }

boost::asio::awaitable<http::Response> stop_orchestrator(routes::ApiState, http::Request&) { co_return models::no_content(501); }

boost::asio::awaitable<http::Response> restart_orchestrator(routes::ApiState, http::Request&) { co_return models::no_content(501); }

boost::asio::awaitable<http::Response> reset_database(routes::ApiState, http::Request&) { co_return models::no_content(501); }

boost::asio::awaitable<http::Response> reset_cache(routes::ApiState, http::Request&) { co_return models::no_content(501); }

boost::asio::awaitable<http::Response> reset_data(routes::ApiState, http::Request&) { co_return models::no_content(501); }

}  // namespace corvane::api::handlers::orchestrator_control
