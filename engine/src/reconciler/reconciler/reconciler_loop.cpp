// The reconcile loop: its start and stop, the loop task itself, and the liveness test.

#include <malloc.h>

#include <chrono>
#include <limits>
#include <random>
#include <utility>
#include <variant>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "log/log.hpp"
#include "reconciler/reconciler/loop_messages.hpp"
#include "reconciler/reconciler/reconciler.hpp"
#include "reconciler/reconciler/reconciler_log.hpp"
#include "runtime/interval_timer.hpp"
#include "runtime/spawn.hpp"
#include "runtime/timer_expiry.hpp"
#include "runtime/with_timeout.hpp"

namespace corvane::reconciler::reconciler {

namespace {

using std::chrono::nanoseconds;
using runtime::CancellationToken;
using runtime::IntervalTimer;

// `interval` times `factor`, saturated; the construction refuses intervals for which it would be.
nanoseconds times(nanoseconds interval, std::uint32_t factor) {
  nanoseconds::rep product = 0;
  if (__builtin_mul_overflow(interval.count(), static_cast<nanoseconds::rep>(factor), &product)) {
    return nanoseconds::max();
  }
  return nanoseconds(product);
}

bool coin_toss() {
  thread_local std::minstd_rand generator{std::random_device{}()};
  return (generator() & 1U) != 0;
}

// True on cancellation, false on a tick or a wake. Neither the cancellation nor the tick has
// priority: when both are ready, either may be taken. A wake leaves the tick pending, so the ticks
// stay on their grid. Every wait settles when it loses, so that a lost race costs no throw.
boost::asio::awaitable<bool> cancelled_before_tick(IntervalTimer& timer, const CancellationToken& token,
                                                   const LoopWake& wake) {
  using namespace boost::asio::experimental::awaitable_operators;
  // The waits that lose are cancelled each time, so they complete with operation_aborted rather than
  // throw it; only a cancelled loop task lets such a wait win.
  if (coin_toss()) {
    auto first = co_await (token.cancelled_settled() || timer.tick_settled() || wake.wait_settled());
    if (first.index() == 0) runtime::rethrow_cancellation(std::get<0>(first));
    if (first.index() == 1) IntervalTimer::due_or_rethrow(std::get<1>(first));
    if (first.index() == 2) runtime::rethrow_cancellation(std::get<2>(first));
    co_return first.index() == 0;
  }
  auto first = co_await (timer.tick_settled() || token.cancelled_settled() || wake.wait_settled());
  if (first.index() == 0) IntervalTimer::due_or_rethrow(std::get<0>(first));
  if (first.index() == 1) runtime::rethrow_cancellation(std::get<1>(first));
  if (first.index() == 2) runtime::rethrow_cancellation(std::get<2>(first));
  co_return first.index() == 1;
}

// A cycle's outcome in a box of its own, so that the loop's time limit is told apart from a cycle
// that failed with a time-out of its own.
struct CycleOutcome {
  Result<std::vector<ReconcileResult>> results;
};

// The loop task's outcome, boxed for the same reason.
struct LoopEnd {
  Result<void> outcome;
};

boost::asio::awaitable<LoopEnd> loop_end(runtime::TaskHandle<void> handle) {
  // Awaited into a named local: g++ 12 destroys a braced temporary around co_await twice.
  Result<void> outcome = co_await handle.wait();
  co_return LoopEnd{std::move(outcome)};
}

// A cycle that started, stopped or restarted something freed what its downloads, unpackings and
// spawns used; glibc keeps freed pages mapped between live blocks, so they go back to the system
// once, here, rather than staying part of the engine's memory at rest.
void return_freed_memory(const std::vector<ReconcileResult>& results) {
  for (const ReconcileResult& result : results) {
    const ReconcileAction::Kind kind = result.action.kind();
    if (kind == ReconcileAction::Kind::Start || kind == ReconcileAction::Kind::Stop ||
        kind == ReconcileAction::Kind::Restart) {
      ::malloc_trim(0);
      return;
    }
  }
}

void log_results(const std::vector<ReconcileResult>& results) {
  std::size_t failed = 0;
  for (const ReconcileResult& result : results) failed += result.success ? 0 : 1;
  if (failed == 0) {
    log::debug(log_target, loop_messages::completed(results.size()));
    return;
  }
  log::warn(log_target, loop_messages::completed_with_failures(failed, results.size()));
  for (const ReconcileResult& result : results) {
    if (!result.success) log::error(log_target, loop_messages::failed_result(result));
  }
}

}  // namespace

boost::asio::awaitable<Result<void>> Reconciler::start() const {
  ReconcilerState& state = *state_;
  auto slot = co_await state.loop_handle.lock.lock();
  // A task that ended by itself still holds the slot: only a stop clears it.
  if (state.loop_handle.value) co_return fail(CorvaneError::state("Reconciler is already running"));
  log::info(log_target, "Starting reconciliation loop");
  {
    auto stopped = co_await state.user_stopped.lock.write();
    state.user_stopped.value.clear();
  }
  state.exits.clear();
  CancellationToken token;
  {
    auto current = co_await state.cancel_token.lock.write();
    state.cancel_token.value = token;
  }
  Reconciler copy = *this;
  auto interval = config_.reconcile_interval_duration();
  if (!interval) co_return fail(CorvaneError::config(fmt::format("Invalid reconcile interval: {}", interval.error().to_string())));
  state.loop_handle.value.emplace(
      runtime::spawn(state.executor, run_loop(std::move(copy), *interval, token), "reconcile loop", token));
  co_return Result<void>{};
}

boost::asio::awaitable<void> Reconciler::run_loop(Reconciler reconciler, nanoseconds interval, CancellationToken token) {
  ReconcilerState& state = *reconciler.state_;
  IntervalTimer timer(co_await boost::asio::this_coro::executor, interval);
  // A cycle that overran must not be followed by a burst of cycles.
  timer.set_missed_tick_policy(runtime::MissedTickPolicy::Skip);
  log::info(log_target, loop_messages::started(reconciler.config_.reconcile_interval));
  const nanoseconds limit = times(interval, state.limits.cycle_limit_factor);

  while (!co_await cancelled_before_tick(timer, token, state.wake)) {
    // One cycle at a time, also with the stop of every service; a stop that came meanwhile wins.
    auto turn = co_await state.cycle_lock.lock();
    if (token.is_cancelled()) break;
    // Whatever woke the loop until now is this cycle's to see; a wake from here on brings one more.
    state.wake.consume();

    log::debug(log_target, "Starting reconciliation cycle");
    const base::UtcTime began = state.clock.now_utc();
    {
      auto beat = co_await state.heartbeat.lock.write();
      state.heartbeat.value = began;
    }
    auto boxed = [](Reconciler cycle_of) -> boost::asio::awaitable<CycleOutcome> {
      // Filled through named locals: g++ 12 destroys a braced temporary in a co_return twice.
      CycleOutcome outcome;
      outcome.results = co_await cycle_of.run_cycle();
      co_return outcome;
    };
    boost::asio::awaitable<CycleOutcome> cycle = boxed(reconciler);
    Result<CycleOutcome> outcome = co_await runtime::with_timeout(std::move(cycle), limit, "reconciliation cycle");
    if (!outcome) {
      log::error(log_target, loop_messages::cycle_timed_out(limit));
    } else if (!outcome->results) {
      log::error(log_target, loop_messages::cycle_failed(outcome->results.error().to_string()));
    } else {
      log_results(*outcome->results);
      return_freed_memory(*outcome->results);
      co_await reconciler.set_last_successful_reconciliation(state.clock.now_utc());
    }
  }
  log::info(log_target, "Reconciliation loop cancelled");
}

boost::asio::awaitable<bool> Reconciler::is_running() const {
  ReconcilerState& state = *state_;
  {
    auto slot = co_await state.loop_handle.lock.lock();
    if (!state.loop_handle.value || state.loop_handle.value->done()) co_return false;
  }
  std::optional<base::UtcTime> heartbeat;
  {
    auto beat = co_await state.heartbeat.lock.read();
    heartbeat = state.heartbeat.value;
  }
  if (!heartbeat) {
    log::debug(log_target, "No heartbeat yet, assuming reconciliation loop is starting up");
    co_return true;
  }
  const nanoseconds threshold = times(interval_or_fallback(), state.limits.hung_factor);
  const base::UtcTime now = state.clock.now_utc();
  // A heartbeat in the future (the clock was set back) counts as infinitely old; so does one
  // further back than a duration can say.
  std::uint64_t age_seconds = std::numeric_limits<std::uint64_t>::max();
  bool too_old = true;
  if (now >= *heartbeat) {
    if (const std::optional<nanoseconds> age = now.since(*heartbeat)) {
      age_seconds = loop_messages::whole_seconds(*age);
      too_old = *age > threshold;
    }
  }
  if (!too_old) co_return true;
  log::warn(log_target, loop_messages::hung(age_seconds, threshold));
  co_return false;
}

boost::asio::awaitable<Result<void>> Reconciler::stop() const {
  ReconcilerState& state = *state_;
  log::info(log_target, "Stopping reconciliation loop");
  {
    auto token = co_await state.cancel_token.lock.read();
    state.cancel_token.value.cancel();
  }
  auto slot = co_await state.loop_handle.lock.lock();
  std::optional<runtime::TaskHandle<void>> handle = std::move(state.loop_handle.value);
  state.loop_handle.value.reset();
  if (handle) {
    // Not aborted on time-out: the task ends by itself at its next wait, its token being cancelled.
    Result<LoopEnd> ended = co_await runtime::with_timeout(loop_end(*handle), state.limits.loop_stop_wait,
                                                                  "reconcile loop");
    if (!ended) {
      log::warn(log_target, "Reconciliation task did not finish within timeout");
    } else if (!ended->outcome) {
      log::error(log_target, loop_messages::task_panicked(ended->outcome.error().to_string()));
    }
  }
  log::info(log_target, "Reconciliation loop stopped");
  co_return co_await stop_all_services();
}

}  // namespace corvane::reconciler::reconciler
