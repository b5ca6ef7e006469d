#include "api/handlers/orchestrator_control/orchestrator_status.hpp"

#include <fmt/format.h>

#include "api/models/error_response.hpp"
#include "api/models/json_answer.hpp"

namespace corvane::api::handlers::orchestrator_control {

boost::asio::awaitable<http::Response> get_orchestrator_status(ApiState state, http::Request&) {
  const orchestrator::config::OrchestratorStatus status = co_await state.orchestrator->get_status();
  Result<std::string> body = orchestrator::config::to_json(status);
  // Only a time beyond what RFC 3339 can write (a clock set absurdly far) gets here.
  if (!body) co_return models::error_answer(500, fmt::format("Failed to get orchestrator status: {}", body.error().to_string()));
  co_return models::json_answer(200, std::move(*body));
}

}  // namespace corvane::api::handlers::orchestrator_control
