// One reconcile cycle: discovery, every service the manifest names, then the instances it no
// longer names.

#include <algorithm>
#include <chrono>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "log/log.hpp"
#include "reconciler/reconciler/health_update.hpp"
#include "reconciler/reconciler/loop_messages.hpp"
#include "reconciler/reconciler/reconciler.hpp"
#include "reconciler/reconciler/reconciler_log.hpp"
#include "runtime/run_in_flight.hpp"
#include "runtime/with_timeout.hpp"

namespace corvane::reconciler::reconciler {

namespace {

using std::chrono::nanoseconds;

// Each piece of work owns the instance it works on; the definition it borrows from the manifest,
// which the cycle holds until every piece has ended.
struct ServiceWork {
  std::string name;
  const manifest::Service* desired = nullptr;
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
      reconciler.reconcile_service(work.name, *work.desired, std::move(work.instance), manifest);
  Result<ReconcileResult> result = co_await runtime::with_timeout(std::move(reconciled), limit, work.name);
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

// The instances among `ended` that ended on their own: the engine never signalled them to stop,
// and no operation of their service ran or waited in its slot at any moment since `mark`, taken
// before discovery read the records (a stop or restart ends its instance itself), or they are
// children of this engine, whose stops are known (one may die while the start that launched it
// still holds the slot). Each falls under its restart policy from here on.
void note_exits(ReconcilerState& state, const manifest::Manifest& manifest, const std::vector<InstanceMarker>& ended,
                std::uint64_t mark) {
  controller::OperationSlots& slots = state.controller->operation_slots();
  controller::ChildExits& children = state.controller->child_exits();
  for (const InstanceMarker& marker : ended) {
    const std::string& name = marker.service_name;
    const auto pid = static_cast<pid_t>(marker.process->pid);
    const bool stopped = children.stopped_by_engine(name, pid);
    const std::optional<std::optional<int>> status = children.take_status(name, pid);
    const bool on_its_own = !stopped && (slots.quiet_since(name, mark) || status);
    if (!manifest.services.contains(name) || !on_its_own) continue;
    // Unknown for an instance this engine adopted rather than launched.
    ServiceExit exit{marker.service_runtime_hash, controller::describe_exit(status ? *status : std::nullopt),
                     marker.restart};
    log::warn(log_target, fmt::format("Service '{}' {} (restarts so far: {})", name, exit.exit, exit.restart.count));
    state.exits.ended(name, std::move(exit));
  }
}

}  // namespace

boost::asio::awaitable<Result<std::vector<ReconcileResult>>> Reconciler::reconcile() const {
  auto turn = co_await state_->cycle_lock.lock();
  co_return co_await run_cycle();
}

namespace {

// The cycle's deadline for health checks while it runs: three quarters of the loop's limit for a
// cycle from its start, so that what follows the checks fits too.
class CheckDeadline {
 public:
  CheckDeadline(ReconcilerState& state, std::chrono::nanoseconds cycle_limit) : state_(state) {
    const auto deadline = state.clock.now_monotonic() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(cycle_limit / 4 * 3);
    state_.check_deadline.store(deadline.time_since_epoch().count());
  }
  CheckDeadline(const CheckDeadline&) = delete;
  CheckDeadline& operator=(const CheckDeadline&) = delete;
  ~CheckDeadline() { state_.check_deadline.store(0); }

 private:
  ReconcilerState& state_;
};

nanoseconds cycle_limit_of(nanoseconds interval, std::uint32_t factor) {
  nanoseconds::rep product = 0;
  if (__builtin_mul_overflow(interval.count(), static_cast<nanoseconds::rep>(factor), &product)) {
    return nanoseconds::max() / 2;
  }
  return nanoseconds(product);
}

}  // namespace

boost::asio::awaitable<Result<std::vector<ReconcileResult>>> Reconciler::run_cycle() const {
  ReconcilerState& state = *state_;
  const CheckDeadline check_deadline(state, cycle_limit_of(interval_or_fallback(), state.limits.cycle_limit_factor));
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
  // Results held back for nearly their limit are written before the records are read, so that none
  // waits longer than the limit by the next cycle.
  const nanoseconds held_for = std::max(nanoseconds::zero(), state.health_backlog.hold() - interval_or_fallback());
  const auto flushed_at = state.clock.now_monotonic();
  co_await save_pending_health(*state.controller, state.health_backlog,
                               state.health_backlog.take_older_than(held_for, flushed_at), flushed_at);
  // Before the records are read: an operation on a service at any moment after this is no end on
  // its own.
  const std::uint64_t slots_mark = state.controller->operation_slots().mark();
  std::vector<InstanceMarker> ended;
  Result<discovery::ServiceInstanceMap> discovered = co_await state.discovery->discover_all(std::move(delays), &ended);
  if (!discovered) co_return fail(std::move(discovered.error()));
  log::info(log_target, fmt::format("Discovered {} running instances", discovered->size()));
  // This engine's own children ring the loop through their waiters; adopted ones through a pidfd.
  for (auto& [name, instance] : *discovered) {
    state.health_backlog.apply(instance);
    if (!instance.status.pid || !instance.service.config.as_binary()) continue;
    const auto pid = static_cast<pid_t>(*instance.status.pid);
    if (!state.controller->child_exits().is_running_child(pid)) state.exit_watch.watch(pid);
  }

  // Held to the end of the orphan stops: a replacement of the manifest waits for the whole cycle.
  // Nothing below takes this lock again; a waiting writer would keep it out.
  auto hold = co_await state.desired_manifest.lock.read();
  if (!state.desired_manifest.value) {
    log::info(log_target, "No manifest set, skipping reconciliation");
    co_return std::vector<ReconcileResult>{};
  }
  const manifest::Manifest& manifest = *state.desired_manifest.value;
  note_exits(state, manifest, ended, slots_mark);

  // A service at rest (most of them, most of the time) is settled here; only the others become a
  // piece of work with its own time limit.
  std::vector<ReconcileResult> results;
  std::vector<ServiceWork> services;
  for (const auto& [name, desired] : manifest.services) {
    std::optional<ServiceInstance> instance;
    // Moved out: a name the manifest holds gets a stage-1 result, so its instance is never an orphan.
    if (auto found = discovered->find(name); found != discovered->end()) {
      if (settled_at_once(desired, found->second)) {
        log::debug(log_target, "No action needed for service: {}", name);
        results.push_back(ReconcileResult{name, ReconcileAction::nothing(), true, std::nullopt});
        continue;
      }
      instance = std::move(found->second);
    }
    services.push_back(ServiceWork{name, &desired, std::move(instance)});
  }
  if (!services.empty()) {
    std::function<boost::asio::awaitable<ReconcileResult>(ServiceWork)> reconcile_one =
        [this, &manifest](ServiceWork work) { return reconcile_in_turn(*this, manifest, std::move(work)); };
    std::vector<ReconcileResult> worked = co_await runtime::run_in_flight<ServiceWork, ReconcileResult>(
        std::move(services), state.limits.max_in_flight, reconcile_one);
    std::move(worked.begin(), worked.end(), std::back_inserter(results));
  }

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
    std::vector<ReconcileResult> stopped = co_await runtime::run_in_flight<OrphanWork, ReconcileResult>(
        std::move(orphans), state.limits.max_in_flight, stop_one);
    for (ReconcileResult& result : stopped) results.push_back(std::move(result));
  }
  co_return results;
}

}  // namespace corvane::reconciler::reconciler
