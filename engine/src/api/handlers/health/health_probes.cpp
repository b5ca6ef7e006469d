#include "api/handlers/health/health_probes.hpp"

#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>

#include <fmt/format.h>

#include "api/models/json_answer.hpp"

namespace corvane::api::handlers::health {

namespace {

using namespace std::chrono_literals;

// Fixed, not derived from the reconcile interval.
constexpr std::chrono::nanoseconds readiness_window = 120s;

struct Age {
  std::uint64_t whole_seconds;
  bool beyond_window;
};

// A time in the future (the clock was set back), or one further back than a duration can say, is
// the largest age there is.
Age age_since(base::UtcTime now, base::UtcTime at) {
  constexpr Age largest{std::numeric_limits<std::uint64_t>::max(), true};
  if (now < at) return largest;
  const std::optional<std::chrono::nanoseconds> age = now.since(at);
  if (!age) return largest;
  return Age{static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(*age).count()),
             *age > readiness_window};
}

}  // namespace

// The awaited answers go into named locals: g++ 12 miscompiles a co_await in the condition of an
// if whose branch is a co_return.
boost::asio::awaitable<http::Response> livez(ApiState state, http::Request&) {
  const bool running = co_await state.orchestrator->is_running();
  if (running) co_return models::plain_text_answer(200, "ok\n");
  co_return models::plain_text_answer(503, "not alive\n");
}

boost::asio::awaitable<http::Response> readyz(ApiState state, http::Request&) {
  const orchestrator::core::Orchestrator& engine = *state.orchestrator;
  const bool running = co_await engine.is_running();
  if (!running) co_return models::plain_text_answer(503, "orchestrator not running\n");
  const std::optional<base::UtcTime> succeeded = co_await engine.reconciler().last_successful_reconciliation();
  // Before the first successful cycle the engine counts as ready.
  if (!succeeded) co_return models::plain_text_answer(200, "ok\n");
  const Age age = age_since(engine.state()->clock.now_utc(), *succeeded);
  if (age.beyond_window) {
    co_return models::plain_text_answer(503, fmt::format("no successful reconciliation in {}s\n", age.whole_seconds));
  }
  co_return models::plain_text_answer(200, "ok\n");
}

}  // namespace corvane::api::handlers::health
