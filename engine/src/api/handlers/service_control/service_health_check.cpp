/*
 * Runs one health check of a named service on request and answers with its result as JSON. The
 * name is taken from the path and looked up before the check, so an unknown service gets a 404
 * rather than the 422 of a check that failed. A result that cannot be written as JSON ends in a
 * 500.
 */
#include "api/handlers/service_control/service_health_check.hpp"

#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "api/extractors/path_name.hpp"
#include "api/handlers/engine_call.hpp"
#include "api/handlers/service_control/failure_answers.hpp"
#include "api/models/json_answer.hpp"
#include "reconciler/types/health_info.hpp"
#include "reconciler/types/service_instance.hpp"

namespace corvane::api::handlers::service_control {

boost::asio::awaitable<http::Response> check_service_health(ApiState state, http::Request& request) {
  extractors::Extracted<std::string> name = extractors::path_name(request);
  if (!name) co_return std::move(name.error());
  const std::optional<reconciler::ServiceInstance> known = co_await state.orchestrator->reconciler().get_service(*name);
  if (!known) co_return service_not_found_answer(*name);

  // The check saves its result into the record, so it runs to its end like the other changes.
  auto check = [service = *name](const corvane::orchestrator::core::Orchestrator& engine) {
    // Uses the engine passed in rather than `state`, and a captured copy of the name, since
    // `*name` is still needed for the failure texts below.
    return engine.reconciler().check_health_service(service);
  };
  const Result<reconciler::HealthInfo> health = co_await run_engine_call<reconciler::HealthInfo>(
      fmt::format("Health check of service '{}'", *name), state.orchestrator, std::move(check));
  if (!health) co_return health_check_failure_answer(*name, health.error().to_string());

  document::JsonWriter out;
  if (auto written = reconciler::write_health_info(out, *health); !written) {
    co_return unwritable_answer(fmt::format("the health of service '{}'", *name), written.error());
  }
  co_return models::json_answer(200, out.take());
}

}  // namespace corvane::api::handlers::service_control
