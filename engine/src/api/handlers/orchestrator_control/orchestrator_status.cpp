#include "api/handlers/orchestrator_control/orchestrator_status.hpp"

#include "api/models/json_answer.hpp"

namespace corvane::api::handlers::orchestrator_control {

boost::asio::awaitable<http::Response> get_orchestrator_status(routes::ApiState, http::Request&) { co_return models::no_content(501); }

}  // namespace corvane::api::handlers::orchestrator_control
