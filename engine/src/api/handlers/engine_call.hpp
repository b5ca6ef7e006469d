#pragma once
// Runs a state-changing engine call in a task of its own. A request time-out or a client that
// goes away gives up only the wait: the call still runs to its end (a half-done stop or reset
// would be worse than a late one), and an outcome that nobody waited for is logged at WARN.
//
// The task holds its own share of the engine, so the engine outlives the request if need be.
//
//   Result<void> stopped = co_await run_engine_call<void>(
//       "Orchestrator stop", state.orchestrator, [](const Orchestrator& engine) { return engine.stop(); });

#include <concepts>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <fmt/format.h>

#include "api/handlers/log_targets.hpp"
#include "error/result.hpp"
#include "log/log.hpp"
#include "orchestrator/core/orchestrator.hpp"
#include "runtime/spawn.hpp"

namespace corvane::api::handlers {

namespace engine_call_detail {

// Who learns of the call's end: the waiting request, or — once that is gone — the log. Both sides
// decide under one lock, so an outcome that lands while the wait is being given up is still logged.
class Abandonment {
 public:
  // Called by the call when it ends: logs at once if the wait is already gone, else leaves the text
  // for the wait to log should it be given up after all.
  void call_ended(std::string report) {
    const std::lock_guard lock(mutex_);
    if (abandoned_) {
      log::warn(handlers_log_target, report);
    } else {
      late_report_ = std::move(report);
    }
  }

  void wait_given_up() {
    const std::lock_guard lock(mutex_);
    abandoned_ = true;
    if (late_report_) log::warn(handlers_log_target, *late_report_);
  }

 private:
  std::mutex mutex_;
  bool abandoned_ = false;
  std::optional<std::string> late_report_;
};

template <class T, class Call>
boost::asio::awaitable<Result<T>> run_and_report(std::string what, std::shared_ptr<Abandonment> abandonment,
                                                 std::shared_ptr<const corvane::orchestrator::core::Orchestrator> engine,
                                                 Call call) {
  Result<T> outcome = co_await call(*engine);
  abandonment->call_ended(
      outcome ? fmt::format("{} finished after its request was given up", what)
              : fmt::format("{} failed after its request was given up: {}", what, outcome.error().to_string()));
  co_return outcome;
}

// Gives the wait up unless it completed: the waiting frame is destroyed or unwound when the request
// is given up.
class WaitGuard {
 public:
  explicit WaitGuard(std::shared_ptr<Abandonment> abandonment) : abandonment_(std::move(abandonment)) {}
  WaitGuard(const WaitGuard&) = delete;
  WaitGuard& operator=(const WaitGuard&) = delete;
  ~WaitGuard() {
    if (!completed_) abandonment_->wait_given_up();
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
  auto task = runtime::spawn(executor, std::move(body), std::move(what));
  Result<T> outcome = co_await task.wait();
  guard.complete();
  co_return outcome;
}

}  // namespace corvane::api::handlers
