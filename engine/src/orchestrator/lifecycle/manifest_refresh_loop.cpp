/*
 * Waits for a tick, adds a back-off if earlier attempts failed, then refreshes the manifest and
 * updates the failure count. The count lives in the engine's shared state behind its own lock, so
 * it outlasts this task and a loop started later on the same engine continues from it. Cancelling
 * the token ends the loop from either wait, the one for the tick or the one for the back-off.
 */
#include "orchestrator/lifecycle/manifest_refresh_loop.hpp"

#include <chrono>
#include <limits>
#include <optional>

#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "log/log.hpp"
#include "orchestrator/core/log_targets.hpp"
#include "orchestrator/lifecycle/loop_wait.hpp"
#include "runtime/interval_timer.hpp"
#include "runtime/sleep_for.hpp"

namespace corvane::orchestrator::lifecycle {

namespace {

using core::lifecycle_log_target;

// Returns a copy and releases the lock on return, so the lock is not held through the back-off
// sleep.
boost::asio::awaitable<std::uint32_t> failure_count(core::OrchestratorState& state) {
  runtime::AsyncMutex::Guard guard = co_await state.refresh_failures.lock.lock();
  co_return state.refresh_failures.value;
}

}  // namespace

// With an interval of 300 s, one failure gives 600 s and three give 2400 s. At four, the cap
// shifted right is 225 s, which 300 s exceeds, so the result is 3600 s.
std::chrono::nanoseconds refresh_backoff(std::chrono::nanoseconds interval, std::uint32_t failures) {
  const std::chrono::nanoseconds cap = max_refresh_backoff;
  if (interval >= cap) return cap;
  if (interval <= std::chrono::nanoseconds::zero()) return interval;
  // Shifting a 64-bit count by 64 or more is undefined, so large counts must leave before the
  // shifts. The result is the same: the cap in nanoseconds is below 2^42, so from 42 failures on
  // it shifts to zero and a positive interval exceeds it.
  if (failures >= 63) return cap;
  // interval · 2^failures exceeds the cap exactly when interval exceeds cap / 2^failures, rounded down.
  if (interval.count() > (cap.count() >> failures)) return cap;
  // Cannot overflow: the test above has shown that the product is at most the cap.
  return std::chrono::nanoseconds(interval.count() << failures);
}

boost::asio::awaitable<void> manifest_refresh_loop(std::chrono::nanoseconds interval,
                                                   runtime::CancellationToken token,
                                                   std::shared_ptr<const core::Orchestrator> engine) {
  core::OrchestratorState& state = *engine->state();
  runtime::IntervalTimer timer(co_await boost::asio::this_coro::executor, interval,
                                      runtime::MissedTickPolicy::Burst);
  co_await timer.tick();

  for (;;) {
    // Taken before the wait, so a due time earlier than this belongs to a tick that was already
    // overdue.
    const auto asked = std::chrono::steady_clock::now();
    const std::optional<runtime::TickSchedule::TimePoint> due = co_await next_tick_or_cancel(timer, token);
    if (!due) {
      log::info(lifecycle_log_target, "Manifest refresh loop shutdown signal received, exiting gracefully");
      break;
    }
    // The ticks missed during a back-off are taken back to back, without a wait.
    if (*due < asked) {
      log::debug(lifecycle_log_target,
                 fmt::format("Manifest refresh catching up: the tick was due {} ms before the loop came back to it",
                             std::chrono::duration_cast<std::chrono::milliseconds>(asked - *due).count()));
    }

    // The back-off comes on top of the tick. With a 300 s interval, if the attempt at 300 s fails,
    // the next tick comes at 600 s, the loop sleeps 600 s more and tries again at about 1200 s.
    const std::uint32_t failures = co_await failure_count(state);
    if (failures > 0) {
      const std::chrono::nanoseconds backoff = refresh_backoff(interval, failures);
      log::info(lifecycle_log_target,
                fmt::format("Manifest refresh backoff active: waiting {} seconds (failure count: {})",
                            std::chrono::duration_cast<std::chrono::seconds>(backoff).count(), failures));
      if (!co_await runtime::sleep_for(backoff, token)) {
        log::info(lifecycle_log_target, "Manifest refresh loop shutdown during backoff");
        break;
      }
    }

    Result<manifest::Manifest> refreshed = co_await engine->refresh_manifest();
    // Locked only after the refresh has finished, so a slow load does not block others from the
    // count.
    runtime::AsyncMutex::Guard guard = co_await state.refresh_failures.lock.lock();
    std::uint32_t& count = state.refresh_failures.value;
    if (refreshed) {
      if (count > 0) {
        log::info(lifecycle_log_target, fmt::format("Manifest refresh recovered after {} failures", count));
        count = 0;
      }
      log::debug(lifecycle_log_target, fmt::format("Manifest refreshed successfully: version {}", refreshed->version));
    } else {
      // Stops at the maximum, since wrapping round to zero would read as no failures and drop the
      // back-off.
      if (count < std::numeric_limits<std::uint32_t>::max()) ++count;
      log::warn(lifecycle_log_target, fmt::format("Manifest refresh failed (attempt {}): {}", count, refreshed.error()));
    }
  }
  log::info(lifecycle_log_target, "Manifest refresh loop exited cleanly");
}

}  // namespace corvane::orchestrator::lifecycle
