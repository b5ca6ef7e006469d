#pragma once
// Runs a state-changing engine call in a task of its own. A request time-out or a client that
// goes away gives up only the wait: the call still runs to its end (a half-done stop or reset
// would be worse than a late one), and an outcome that nobody waited for is logged at WARN.
//
// The task holds its own share of the engine, so the engine outlives the request if need be.
//
//   Result<void> stopped = co_await run_engine_call<void>(
//       "Orchestrator stop", state.orchestrator, [](const Orchestrator& engine) { return engine.stop(); });

#include <atomic>
#include <concepts>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <fmt/format.h>

#include "api/handlers/log_targets.hpp"
#include "error/result.hpp"
#include "log/log.hpp"
#include "orchestrator/core/orchestrator.hpp"
#include "utils/runtime/spawn.hpp"

namespace corvane::api::handlers {

namespace engine_call_detail {

// Set when the waiting request went away before the call ended.
struct Abandonment {
  std::atomic<bool> abandoned{false};
};

template <class T, class Call>
boost::asio::awaitable<Result<T>> run_and_report(std::string what, std::shared_ptr<Abandonment> abandonment,
                                                 std::shared_ptr<const corvane::orchestrator::core::Orchestrator> engine,
                                                 Call call) {
  Result<T> outcome = co_await call(*engine);
  if (abandonment->abandoned.load()) {
    const std::string text =
        outcome ? fmt::format("{} finished after its request was given up", what)
                : fmt::format("{} failed after its request was given up: {}", what, outcome.error().to_string());
    log::warn(handlers_log_target, text);
  }
  co_return outcome;
}

// Marks the call abandoned unless the wait completed: the waiting frame is destroyed or unwound
// when the request is given up.
class WaitGuard {
 public:
  explicit WaitGuard(std::shared_ptr<Abandonment> abandonment) : abandonment_(std::move(abandonment)) {}
  WaitGuard(const WaitGuard&) = delete;
  WaitGuard& operator=(const WaitGuard&) = delete;
  ~WaitGuard() {
    if (!completed_) abandonment_->abandoned.store(true);
  }
  void complete() { completed_ = true; }

 private:
  std::shared_ptr<Abandonment> abandonment_;
  bool completed_ = false;
};

}  // namespace engine_call_detail

// `call(engine)` returns the awaitable engine operation; it must capture nothing by reference.
template <class T, class Call>
  requires std::invocable<Call&, const corvane::orchestrator::core::Orchestrator&>
boost::asio::awaitable<Result<T>> run_engine_call(std::string what,
                                                  std::shared_ptr<const corvane::orchestrator::core::Orchestrator> engine,
                                                  Call call) {
  auto abandonment = std::make_shared<engine_call_detail::Abandonment>();
  engine_call_detail::WaitGuard guard(abandonment);
  // On the engine's runtime, which outlives the server's connection threads.
  const auto executor = engine->state()->executor;
  auto body = engine_call_detail::run_and_report<T>(what, abandonment, std::move(engine), std::move(call));
  auto task = utils::runtime::spawn(executor, std::move(body), std::move(what));
  Result<T> outcome = co_await task.wait();
  guard.complete();
  co_return outcome;
}

}  // namespace corvane::api::handlers
