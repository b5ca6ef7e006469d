// Shuts the engine down: both background loops cancelled and awaited a bounded time, then the
// reconcile loop and every instance the discovery finds.

#include "log/log.hpp"
#include "orchestrator/core/log_targets.hpp"
#include "orchestrator/core/orchestrator.hpp"
#include "runtime/with_timeout.hpp"

namespace corvane::orchestrator::core {

namespace {

using namespace std::chrono_literals;

constexpr std::chrono::seconds loop_stop_limit = 5s;

// The wait for the task alone: whether it failed or was cancelled is not reported.
boost::asio::awaitable<void> loop_ended(runtime::TaskHandle<void> handle) { co_await handle.wait(); }

}  // namespace

boost::asio::awaitable<void> Orchestrator::stop_loop(Loop loop) const {
  const bool refresh = loop == Loop::ManifestRefresh;
  LoopSlot& slot = refresh ? state_->manifest_refresh_handle : state_->ip_monitor_handle;

  // Held while waiting, so that is_running and the resets wait for the loop's end too.
  runtime::AsyncMutex::Guard guard = co_await slot.lock.lock();
  std::optional<runtime::TaskHandle<void>> handle = std::move(slot.value);
  slot.value.reset();
  if (!handle) co_return;

  // On expiry only the wait is given up: the task is detached, never aborted, and ends at its next
  // look at the cancelled token.
  Result<void> ended = co_await runtime::with_timeout(loop_ended(std::move(*handle)), loop_stop_limit,
                                                             refresh ? "manifest refresh loop" : "IP monitoring loop");
  if (ended) {
    log::info(lifecycle_log_target,
              refresh ? "Manifest refresh loop stopped gracefully" : "IP monitoring loop stopped gracefully");
  } else {
    log::warn(lifecycle_log_target, refresh ? "Manifest refresh loop did not stop within timeout"
                                            : "IP monitoring loop did not stop within timeout");
  }
}

boost::asio::awaitable<Result<void>> Orchestrator::stop() const {
  log::info(lifecycle_log_target, "Stopping orchestrator - shutting down all services...");
  {
    runtime::AsyncRwLock::ReadGuard read = co_await state_->shutdown_token.lock.read();
    state_->shutdown_token.value.cancel();
  }

  log::info(lifecycle_log_target, "Manifest refresh loop stop requested");
  co_await stop_loop(Loop::ManifestRefresh);
  log::info(lifecycle_log_target, "IP monitoring loop stop requested");
  co_await stop_loop(Loop::LanMonitor);

  if (Result<void> stopped = co_await reconciler().stop(); !stopped) co_return fail(std::move(stopped.error()));
  log::info(lifecycle_log_target, "Orchestrator stopped successfully");
  co_return Result<void>{};
}

}  // namespace corvane::orchestrator::core
