/*
 * Reads, replaces and clears the stored service overrides. The read goes straight to the store,
 * while the two changes go through run_engine_call and the engine's own methods. A store or engine
 * failure becomes a 500 whose text starts with what was attempted; a body that cannot be read is
 * refused before the engine is called.
 */
#include "api/handlers/service_overrides/service_overrides_handlers.hpp"

#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "api/extractors/json_body.hpp"
#include "api/handlers/engine_call.hpp"
#include "api/models/error_response.hpp"
#include "api/models/json_answer.hpp"
#include "manifest/service_overrides.hpp"

namespace corvane::api::handlers::service_overrides {

namespace {

using ::corvane::manifest::ServiceOverrides;
using orchestrator::core::Orchestrator;

// Nothing is put between the prefix and the error text, so each prefix must end in its own colon
// and space.
http::Response failure(std::string_view prefix, const CorvaneError& error) {
  return models::error_answer(500, fmt::format("{}{}", prefix, error.to_string()));
}

}  // namespace

boost::asio::awaitable<http::Response> get_service_overrides(ApiState state, http::Request&) {
  Result<std::optional<ServiceOverrides>> stored = state.orchestrator->store().get_service_overrides();
  if (!stored) co_return failure("Failed to get service overrides: ", stored.error());
  // An empty map that was stored is an answer; only nothing stored is not found.
  if (!*stored) co_return models::error_answer(404, "No service overrides found");
  // The first `*` opens the result and the second the optional; both were checked above.
  co_return models::json_answer(200, ::corvane::manifest::to_json(**stored));
}

boost::asio::awaitable<http::Response> set_service_overrides(ApiState state, http::Request& request) {
  extractors::Extracted<ServiceOverrides> body =
      extractors::json_body(request, ::corvane::manifest::service_overrides_from_json);
  if (!body) co_return std::move(body.error());
  // The overrides are moved into the lambda, so `body` is spent from here on.
  auto call = [overrides = std::move(*body)](const Orchestrator& engine) { return engine.set_service_overrides(overrides); };
  Result<void> stored = co_await run_engine_call<void>("Service overrides set", state.orchestrator, std::move(call));
  if (!stored) co_return failure("Failed to set service overrides: ", stored.error());
  co_return models::no_content();
}

boost::asio::awaitable<http::Response> clear_service_overrides(ApiState state, http::Request&) {
  auto call = [](const Orchestrator& engine) { return engine.clear_service_overrides(); };
  Result<void> cleared = co_await run_engine_call<void>("Service overrides clear", state.orchestrator, call);
  if (!cleared) co_return failure("Failed to clear service overrides: ", cleared.error());
  co_return models::no_content();
}

}  // namespace corvane::api::handlers::service_overrides
