// One reconcile cycle: discovery, every service the manifest names, then the instances it no
// longer names.

#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "log/log.hpp"
#include "reconciler/reconciler/loop_messages.hpp"
#include "reconciler/reconciler/reconciler.hpp"
#include "reconciler/reconciler/reconciler_log.hpp"
#include "utils/runtime/run_in_flight.hpp"
#include "utils/runtime/with_timeout.hpp"

namespace corvane::reconciler::reconciler {

namespace {

using std::chrono::nanoseconds;

// Copies, so that each piece of work owns what it works on.
struct ServiceWork {
  std::string name;
  manifest::Service desired;
  std::optional<ServiceInstance> instance;
};

struct OrphanWork {
  std::string name;
  ServiceInstance instance;
};

ReconcileResult timed_out(std::string name, nanoseconds limit) {
  const auto seconds = loop_messages::whole_seconds(limit);
  log::error(log_target, fmt::format("Service '{}' reconciliation TIMED OUT after {}s", name, seconds));
  return ReconcileResult{std::move(name), ReconcileAction::nothing(), false,
                         fmt::format("Reconciliation timed out after {}s", seconds)};
}

// Run once the service's turn among the cycle's in-flight work came, so the time limit starts there.
// No download permit is taken here: only a fetch waits for one, inside the controller.
boost::asio::awaitable<ReconcileResult> reconcile_in_turn(const Reconciler& reconciler,
                                                          const manifest::Manifest& manifest, ServiceWork work) {
  const nanoseconds limit = reconciler.state()->limits.service_timeout;
  boost::asio::awaitable<ReconcileResult> reconciled =
      reconciler.reconcile_service(work.name, std::move(work.desired), std::move(work.instance), manifest);
  Result<ReconcileResult> result = co_await utils::runtime::with_timeout(std::move(reconciled), limit, work.name);
  if (!result) co_return timed_out(std::move(work.name), limit);
  co_return std::move(*result);
}

// No time limit of the cycle's own: the stop bounds itself and, once begun, runs to its end.
boost::asio::awaitable<ReconcileResult> stop_orphan(const Reconciler& reconciler, OrphanWork orphan,
                                                    nanoseconds forced_shutdown) {
  log::info(log_target, fmt::format("Stopping orphaned service: {}", orphan.name));
  Result<void> stopped = co_await reconciler.state()->controller->stop(orphan.instance.service, forced_shutdown);
  if (!stopped) co_return ReconcileResult{std::move(orphan.name), ReconcileAction::stop(), false, stopped.error().to_string()};
  co_return ReconcileResult{std::move(orphan.name), ReconcileAction::stop(), true, std::nullopt};
}

// The health-check delay of each service the manifest names, for discovery's start-up grace.
discovery::StartupDelays startup_delays(const std::optional<manifest::Manifest>& manifest) {
  discovery::StartupDelays delays;
  if (!manifest) return delays;
  for (const auto& [name, service] : manifest->services) {
    auto delay = service.health_check.delay_duration();
    if (delay) delays.emplace(name, *delay);
  }
  return delays;
}

}  // namespace

boost::asio::awaitable<Result<std::vector<ReconcileResult>>> Reconciler::reconcile() const {
  auto turn = co_await state_->cycle_lock.lock();
  co_return co_await run_cycle();
}

boost::asio::awaitable<Result<std::vector<ReconcileResult>>> Reconciler::run_cycle() const {
  ReconcilerState& state = *state_;
  log::info(log_target, "Manual reconciliation triggered");
  {
    auto latest = co_await state.last_reconciliation.lock.write();
    state.last_reconciliation.value = state.clock.now_utc();
  }

  discovery::StartupDelays delays;
  {
    auto peek = co_await state.desired_manifest.lock.read();
    delays = startup_delays(state.desired_manifest.value);
  }
  Result<discovery::ServiceInstanceMap> discovered = co_await state.discovery->discover_all(std::move(delays));
  if (!discovered) co_return fail(std::move(discovered.error()));
  log::info(log_target, fmt::format("Discovered {} running instances", discovered->size()));

  // Held to the end of the orphan stops: a replacement of the manifest waits for the whole cycle.
  // Nothing below takes this lock again; a waiting writer would keep it out.
  auto hold = co_await state.desired_manifest.lock.read();
  if (!state.desired_manifest.value) {
    log::info(log_target, "No manifest set, skipping reconciliation");
    co_return std::vector<ReconcileResult>{};
  }
  const manifest::Manifest& manifest = *state.desired_manifest.value;

  std::vector<ServiceWork> services;
  services.reserve(manifest.services.size());
  for (const auto& [name, desired] : manifest.services) {
    std::optional<ServiceInstance> instance;
    // Moved out: a name the manifest holds gets a stage-1 result, so its instance is never an orphan.
    if (auto found = discovered->find(name); found != discovered->end()) instance = std::move(found->second);
    services.push_back(ServiceWork{name, desired, std::move(instance)});
  }
  std::function<boost::asio::awaitable<ReconcileResult>(ServiceWork)> reconcile_one =
      [this, &manifest](ServiceWork work) { return reconcile_in_turn(*this, manifest, std::move(work)); };
  std::vector<ReconcileResult> results = co_await utils::runtime::run_in_flight<ServiceWork, ReconcileResult>(
      std::move(services), state.limits.max_in_flight, reconcile_one);

  std::set<std::string, std::less<>> handled;
  for (const ReconcileResult& result : results) handled.insert(result.service_name);
  std::vector<OrphanWork> orphans;
  for (auto& [name, instance] : *discovered) {
    if (!handled.contains(name)) orphans.push_back(OrphanWork{name, std::move(instance)});
  }
  if (!orphans.empty()) {
    std::function<boost::asio::awaitable<ReconcileResult>(OrphanWork)> stop_one = [this](OrphanWork orphan) {
      return stop_orphan(*this, std::move(orphan), forced_shutdown_or_fallback());
    };
    std::vector<ReconcileResult> stopped = co_await utils::runtime::run_in_flight<OrphanWork, ReconcileResult>(
        std::move(orphans), state.limits.max_in_flight, stop_one);
    for (ReconcileResult& result : stopped) results.push_back(std::move(result));
  }
  co_return results;
}

}  // namespace corvane::reconciler::reconciler
