/*
 * Starts, stops, restarts and resets the engine along shared paths. Each route handler picks a
 * constant holding a log name, a failure prefix and a pointer to an engine member function, and
 * `run` calls through that pointer inside run_engine_call. Success is answered without content,
 * failure with an error body. Resets have an answer function of their own because one of their
 * failures is told apart by its text.
 */
#include "api/handlers/orchestrator_control/orchestrator_control.hpp"

#include <string>
#include <string_view>

#include <fmt/format.h>

#include "api/handlers/engine_call.hpp"
#include "api/models/error_response.hpp"
#include "api/models/json_answer.hpp"

namespace corvane::api::handlers::orchestrator_control {

namespace {

using orchestrator::core::Orchestrator;
using Operation = boost::asio::awaitable<Result<void>> (Orchestrator::*)() const;

// Holds views, not strings: they must come from literals, as in the constants below, since copies
// live on in coroutine frames.
struct Control {
  std::string_view what;    // names the call in the log when nobody waited for it
  std::string_view prefix;  // of the failure text
  Operation operation;
};

// A reset is refused while the engine runs; that refusal is a conflict, every other failure is not.
struct Reset {
  Control control;
  // Searched for in the engine's error text, so it must match that wording to the letter.
  std::string_view refusal;
};

constexpr Control start{"Orchestrator start", "Failed to start orchestrator: ", &Orchestrator::start};
constexpr Control stop{"Orchestrator stop", "Failed to stop orchestrator: ", &Orchestrator::stop};
constexpr Control restart{"Orchestrator restart", "Failed to restart orchestrator: ", &Orchestrator::restart};
// Each refusal names its own target. Paired with another reset's text, the search would miss and
// the 409 would become a 500.
constexpr Reset database_reset{{"Database reset", "Failed to reset database: ", &Orchestrator::reset_database},
                               "Cannot reset database while orchestrator is running"};
constexpr Reset cache_reset{{"Cache reset", "Failed to reset cache: ", &Orchestrator::reset_cache},
                            "Cannot reset cache while orchestrator is running"};
constexpr Reset data_reset{{"Data reset", "Failed to reset data: ", &Orchestrator::reset_data},
                           "Cannot reset data while orchestrator is running"};

boost::asio::awaitable<Result<void>> run(ApiState state, Control control) {
  // Captures the member pointer by value, since the call may outlive this frame. The inner
  // parentheses are required because a call binds tighter than `.*`.
  auto call = [operation = control.operation](const Orchestrator& engine) { return (engine.*operation)(); };
  co_return co_await run_engine_call<void>(std::string(control.what), state.orchestrator, call);
}

boost::asio::awaitable<http::Response> answer_control(ApiState state, Control control) {
  Result<void> outcome = co_await run(state, control);
  if (!outcome) co_return models::error_answer(500, fmt::format("{}{}", control.prefix, outcome.error().to_string()));
  co_return models::no_content();
}

boost::asio::awaitable<http::Response> answer_reset(ApiState state, Reset reset) {
  Result<void> outcome = co_await run(state, reset.control);
  if (outcome) co_return models::no_content();
  const std::string text = outcome.error().to_string();
  // Looks for the refusal anywhere in the text, so words around it do no harm: "x: Cannot reset
  // cache while orchestrator is running" gives 409 for the cache reset, "disk full" gives 500.
  const unsigned status = text.find(reset.refusal) != std::string::npos ? 409 : 500;
  co_return models::error_answer(status, fmt::format("{}{}", reset.control.prefix, text));
}

}  // namespace

// Not a coroutine itself: it returns the awaitable of answer_control, which must take the state by
// value. A reference to this function's parameter would dangle once it returned.
boost::asio::awaitable<http::Response> start_orchestrator(ApiState state, http::Request&) {
  return answer_control(std::move(state), start);
}

boost::asio::awaitable<http::Response> stop_orchestrator(ApiState state, http::Request&) {
  return answer_control(std::move(state), stop);
}

boost::asio::awaitable<http::Response> restart_orchestrator(ApiState state, http::Request&) {
  return answer_control(std::move(state), restart);
}

boost::asio::awaitable<http::Response> reset_database(ApiState state, http::Request&) {
  return answer_reset(std::move(state), database_reset);
}

boost::asio::awaitable<http::Response> reset_cache(ApiState state, http::Request&) {
  return answer_reset(std::move(state), cache_reset);
}

boost::asio::awaitable<http::Response> reset_data(ApiState state, http::Request&) {
  return answer_reset(std::move(state), data_reset);
}

}  // namespace corvane::api::handlers::orchestrator_control
