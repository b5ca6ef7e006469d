// Brings the engine up: the newest stored manifest restored once per engine, the reconcile loop,
// then the manifest refresh loop and the LAN-address monitor, each into its own slot.

#include <fmt/format.h>

#include "log/log.hpp"
#include "orchestrator/core/log_targets.hpp"
#include "orchestrator/core/orchestrator.hpp"
#include "orchestrator/lifecycle/lan_ip_monitor.hpp"
#include "orchestrator/lifecycle/manifest_refresh_loop.hpp"
#include "runtime/spawn.hpp"

namespace corvane::orchestrator::core {

namespace {

using namespace std::chrono_literals;

struct LoopSettings {
  const char* name;
  const std::string& interval_text;
  tl::expected<std::chrono::nanoseconds, base::DurationError> parsed;
  std::chrono::nanoseconds fallback;
  const char* disabled_message;
  const char* enabled_message;
};

}  // namespace

boost::asio::awaitable<void> Orchestrator::restore_manifest() const {
  if (std::optional<manifest::Manifest> active = co_await reconciler().get_manifest()) {
    log::debug(lifecycle_log_target, "Active manifest already exists, skipping restoration");
    co_return;
  }
  Result<std::optional<manifest::Manifest>> latest = store().get_latest_manifest();
  if (!latest) {
    // A history that cannot be read is worth more than a debug line: the engine starts without it.
    log::warn(lifecycle_log_target, fmt::format("Failed to restore manifest: {}", latest.error()));
    co_return;
  }
  if (!*latest) {
    log::debug(lifecycle_log_target, "No manifest history found");
    co_return;
  }
  log::info(lifecycle_log_target, fmt::format("Restoring manifest from history: version {}", (*latest)->version));
  Result<manifest::Manifest> restored = co_await set_manifest(std::move(**latest));
  if (restored) {
    log::info(lifecycle_log_target,
              fmt::format("Successfully restored manifest with {} services", restored->services.size()));
  } else {
    log::warn(lifecycle_log_target, fmt::format("Failed to restore manifest: {}", restored.error()));
  }
}

boost::asio::awaitable<void> Orchestrator::spawn_loop(Loop loop) const {
  const bool refresh = loop == Loop::ManifestRefresh;
  LoopSlot& slot = refresh ? state_->manifest_refresh_handle : state_->ip_monitor_handle;
  const LoopSettings settings =
      refresh ? LoopSettings{"manifest refresh loop", config_.manifest_refresh_interval,
                             config_.manifest_refresh_interval_duration(), 300s,
                             "Manifest auto-refresh disabled (interval set to 0)",
                             "Manifest auto-refresh enabled (interval: {})"}
              : LoopSettings{"IP monitoring loop", config_.ip_check_interval, config_.ip_check_interval_duration(), 5s,
                             "IP change monitoring disabled (interval set to 0)",
                             "IP change monitoring enabled (interval: {})"};

  runtime::AsyncMutex::Guard guard = co_await slot.lock.lock();
  // A handle counts even when its task has ended: only stop empties a slot.
  if (slot.value) co_return;

  const std::chrono::nanoseconds interval = settings.parsed ? *settings.parsed : settings.fallback;
  if (interval < 1s) {
    log::info(lifecycle_log_target, settings.disabled_message);
    co_return;
  }

  runtime::CancellationToken token;
  {
    // Renewed only when cancelled, so a start on a running engine never detaches a running loop
    // from the token that stop will cancel.
    runtime::AsyncRwLock::WriteGuard write = co_await state_->shutdown_token.lock.write();
    if (state_->shutdown_token.value.is_cancelled()) state_->shutdown_token.value = runtime::CancellationToken{};
    token = state_->shutdown_token.value;
  }

  auto engine = std::make_shared<const Orchestrator>(clone_for_task());
  boost::asio::awaitable<void> task = refresh ? lifecycle::manifest_refresh_loop(interval, token, std::move(engine))
                                              : lifecycle::lan_ip_monitor(interval, token, std::move(engine));
  slot.value = runtime::spawn(state_->executor, std::move(task), settings.name, token);
  log::info(lifecycle_log_target, fmt::format(fmt::runtime(settings.enabled_message), settings.interval_text));
}

boost::asio::awaitable<Result<void>> Orchestrator::start() const {
  // Shared: starts may overlap one another, never a reset.
  runtime::AsyncRwLock::ReadGuard gate = co_await state_->reset_gate.read();

  if (!co_await reconciler().is_running()) {
    // A start abandoned during the restore leaves the cell unset, so the next start restores.
    runtime::AsyncOnce::Init restore = [this] { return restore_manifest(); };
    co_await state_->manifest_restore_once.call_once(std::move(restore));
    if (Result<void> started = co_await reconciler().start(); !started) co_return fail(std::move(started.error()));
  }

  co_await spawn_loop(Loop::ManifestRefresh);
  co_await spawn_loop(Loop::LanMonitor);
  co_return Result<void>{};
}

}  // namespace corvane::orchestrator::core
