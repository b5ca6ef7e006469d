/*
 * Starts, stops or restarts a named service through one shared path. Each route builds a
 * ServiceOperation from its wording and its engine call and hands it to execute_service_operation,
 * which checks the name, runs the call and picks the answer. Success is a bodiless 204, an unknown
 * name is a 404, and a failed engine call is answered by its error text.
 */
#include "api/handlers/service_control/service_operation.hpp"

#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "api/extractors/path_name.hpp"
#include "api/handlers/engine_call.hpp"
#include "api/handlers/service_control/failure_answers.hpp"
#include "api/models/json_answer.hpp"
#include "reconciler/types/service_instance.hpp"

namespace corvane::api::handlers::service_control {

namespace {

using corvane::orchestrator::core::Orchestrator;

}  // namespace

// `operation` is taken by value so that it lives in the coroutine frame: its texts are read again
// after the engine call has finished.
boost::asio::awaitable<http::Response> execute_service_operation(ApiState state, http::Request& request,
                                                                 ServiceOperation operation) {
  extractors::Extracted<std::string> name = extractors::path_name(request);
  if (!name) co_return std::move(name.error());
  // Only whether the engine knows the name: the operation looks the service up again itself.
  const std::optional<reconciler::ServiceInstance> known = co_await state.orchestrator->reconciler().get_service(*name);
  if (!known) co_return service_not_found_answer(*name);

  // Both the function and the name are copied into the lambda, so it holds no reference to this
  // frame.
  auto call = [call = operation.call, service = *name](const Orchestrator& engine) { return call(engine, service); };
  // For a service named web and the verb "start" the label reads "Service 'web' start".
  const Result<void> outcome = co_await run_engine_call<void>(fmt::format("Service '{}' {}", *name, operation.verb),
                                                              state.orchestrator, std::move(call));
  if (outcome) co_return models::no_content();
  co_return operation_failure_answer(*name, operation.participle, operation.verb, outcome.error().to_string());
}

boost::asio::awaitable<http::Response> start_service(ApiState state, http::Request& request) {
  // The texts are string literals, so the views in ServiceOperation stay valid while the coroutine
  // is suspended; stop and restart rely on the same.
  ServiceOperation start{"started", "start", [](const Orchestrator& engine, std::string name) {
                           return engine.start_service(std::move(name));
                         }};
  co_return co_await execute_service_operation(std::move(state), request, std::move(start));
}

boost::asio::awaitable<http::Response> stop_service(ApiState state, http::Request& request) {
  ServiceOperation stop{"stopped", "stop", [](const Orchestrator& engine, std::string name) {
                          return engine.stop_service(std::move(name));
                        }};
  co_return co_await execute_service_operation(std::move(state), request, std::move(stop));
}

boost::asio::awaitable<http::Response> restart_service(ApiState state, http::Request& request) {
  ServiceOperation restart{"restarted", "restart", [](const Orchestrator& engine, std::string name) {
                             return engine.restart_service(std::move(name));
                           }};
  co_return co_await execute_service_operation(std::move(state), request, std::move(restart));
}

}  // namespace corvane::api::handlers::service_control
