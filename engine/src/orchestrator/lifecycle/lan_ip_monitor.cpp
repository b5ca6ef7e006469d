/*
 * Compares the current LAN address with the one remembered in the engine's shared state and, on a
 * difference, sends the newest stored manifest through set_manifest again. The loop only paces
 * these checks; its shared pointer keeps the engine alive while a check is suspended. The outcome
 * of a check is logged and not returned, so a failed one does not end the loop.
 */
#include "orchestrator/lifecycle/lan_ip_monitor.hpp"

#include <optional>
#include <string>

#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "log/log.hpp"
#include "orchestrator/core/log_targets.hpp"
#include "orchestrator/lifecycle/loop_wait.hpp"
#include "reconciler/types/debug_text.hpp"
#include "network/lan_ip.hpp"
#include "runtime/interval_timer.hpp"

namespace corvane::orchestrator::lifecycle {

namespace {

using core::lifecycle_log_target;

std::string debug_form(const std::optional<std::string>& address) {
  return address ? fmt::format("Some({})", reconciler::debug_quoted(*address)) : "None";
}

}  // namespace

boost::asio::awaitable<void> check_lan_ip(std::shared_ptr<const core::Orchestrator> engine) {
  core::OrchestratorState& state = *engine->state();
  std::string current;
  if (std::optional<std::string> found = network::get_lan_ip(state.network)) {
    current = std::move(*found);
  } else {
    log::debug(lifecycle_log_target, "Failed to detect LAN IP, using 127.0.0.1");
    // The fallback is compared like a detected address: losing the network counts as one change,
    // and getting the address back as another.
    current = "127.0.0.1";
  }

  // Declared outside the block so that the address lock is released before the manifest is
  // processed.
  std::optional<manifest::Manifest> latest;
  {
    runtime::AsyncMutex::Guard guard = co_await state.last_lan_ip.lock.lock();
    std::optional<std::string>& remembered = state.last_lan_ip.value;
    if (remembered == current) co_return;
    // A store failure is only a change remembered: nothing is processed for it later.
    if (auto stored = engine->store().get_latest_manifest(); stored && *stored) {
      log::info(lifecycle_log_target,
                fmt::format("LAN IP changed: {} -> {}, reprocessing manifest", debug_form(remembered), current));
      latest = std::move(*stored);
    }
    remembered = current;
  }
  if (!latest) co_return;

  Result<manifest::Manifest> applied = co_await engine->set_manifest(std::move(*latest));
  if (applied) {
    log::info(lifecycle_log_target, "Manifest reprocessed successfully with new IP");
  } else {
    log::warn(lifecycle_log_target, fmt::format("Failed to reprocess manifest after IP change: {}", applied.error()));
  }
}

boost::asio::awaitable<void> lan_ip_monitor(std::chrono::nanoseconds period, runtime::CancellationToken token,
                                            std::shared_ptr<const core::Orchestrator> engine) {
  runtime::IntervalTimer timer(co_await boost::asio::this_coro::executor, period,
                                      runtime::MissedTickPolicy::Burst);
  // The first tick is due at once; taking it here puts the first check one full period later.
  co_await timer.tick();
  while (co_await next_tick_or_cancel(timer, token)) co_await check_lan_ip(engine);
  log::info(lifecycle_log_target, "IP monitoring loop shutdown signal received, exiting gracefully");
  log::info(lifecycle_log_target, "IP monitoring loop exited cleanly");
}

}  // namespace corvane::orchestrator::lifecycle
