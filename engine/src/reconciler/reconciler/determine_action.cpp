#include <algorithm>

#include <fmt/format.h>

#include "log/log.hpp"
#include "reconciler/reconciler/reconciler.hpp"
#include "reconciler/reconciler/reconciler_log.hpp"

namespace corvane::reconciler::reconciler {

namespace {

// `retries` failed checks in a row (at least one) make an instance unhealthy for a restart;
// each failed check is still recorded unhealthy.
bool counts_unhealthy(const HealthInfo& health, const manifest::HealthCheckConfig& config) {
  return health.status.is_unhealthy() && health.consecutive_failures >= std::max<std::uint32_t>(config.retries, 1);
}

// A restart the policy only delays is started when its time comes, not at the next tick after it.
void wake_when_eligible(ReconcilerState& state, const manifest::RestartConfig& config, const RestartInfo& restart) {
  if (config.mode == manifest::RestartMode::Never || !restart.next_eligible) return;
  if (config.mode == manifest::RestartMode::Limited && restart.count >= config.attempts) return;
  const std::optional<std::chrono::nanoseconds> remaining = restart.next_eligible->since(state.clock.now_utc());
  // The periodic tick comes anyway; a far time need not be held on to.
  if (!remaining || *remaining > std::chrono::hours(24)) return;
  state.wake.wake_at(std::chrono::steady_clock::now() +
                     std::chrono::duration_cast<std::chrono::steady_clock::duration>(*remaining));
}

// The definition's runtime hash as taken when the manifest was set (the cycle holds that manifest);
// none for a definition from elsewhere, which is hashed when asked.
const std::string* taken_runtime_hash(const ReconcilerState& state, const manifest::Service& desired) {
  const auto taken = state.desired_hashes.find(desired.name);
  return taken != state.desired_hashes.end() ? &taken->second : nullptr;
}

std::string desired_runtime_hash(const ReconcilerState& state, const manifest::Service& desired) {
  const std::string* taken = taken_runtime_hash(state, desired);
  return taken ? *taken : desired.calculate_runtime_hash();
}

bool matches_desired_hash(const ReconcilerState& state, const manifest::Service& desired, const std::string& recorded) {
  const std::string* taken = taken_runtime_hash(state, desired);
  return taken ? recorded == *taken : recorded == desired.calculate_runtime_hash();
}

// The decision for an instance whose record matches its definition.
ServiceDecision decide_by_health(ReconcilerState& state, const manifest::Service& desired,
                                 const ServiceInstance& instance) {
  // Before the due check: with an interval at most the reconcile interval a check is due at
  // every cycle, and checking again would postpone the restart for ever.
  if (counts_unhealthy(instance.status.health, desired.health_check) &&
      state.policy_enforcer.should_restart(desired.restart, instance.status.restart)) {
    return ServiceDecision{ReconcileAction::restart(), true};
  }
  if (state.health_checker.should_check(instance.status.health)) {
    return ServiceDecision{ReconcileAction::health_check(), false};
  }
  return ServiceDecision{ReconcileAction::nothing(), false};
}

boost::asio::awaitable<ServiceDecision> decide_for_instance(ReconcilerState& state,
                                                            const manifest::Service& desired,
                                                            const ServiceInstance& instance) {
  // A record that cannot be read is passed over like a missing one; the store logs its own line.
  // Only the record's hash is compared: the store gives it without a copy of the whole record.
  auto recorded_hash = co_await state.store->load_runtime_hash(desired.name);
  if (recorded_hash && *recorded_hash && !matches_desired_hash(state, desired, **recorded_hash)) {
    log::info(log_target, fmt::format("Service '{}' configuration changed (hash: {} -> {}), needs restart",
                                      desired.name, **recorded_hash, desired_runtime_hash(state, desired)));
    co_return ServiceDecision{ReconcileAction::restart(), false};
  }
  co_return decide_by_health(state, desired, instance);
}

// The reason a resolved dependency is not ready, or none when it is.
std::optional<std::string> not_ready_reason(const std::string& dependency, const std::optional<ServiceInstance>& resolved) {
  if (!resolved) return fmt::format("dependency '{}' not found", dependency);
  const ServiceStatus& status = resolved->status;
  if (status.state != ServiceState::Running) {
    return fmt::format("dependency '{}' is not running (state: {})", dependency, status.state);
  }
  switch (status.health.status.kind()) {
    case HealthStatus::Kind::Healthy:
      return std::nullopt;
    case HealthStatus::Kind::Unhealthy:
      return fmt::format("dependency '{}' is unhealthy: {}", dependency, status.health.status.reason());
    case HealthStatus::Kind::Unknown:
      // A check that found nothing to check is no pending one: the dependency runs.
      if (!status.health.status.reason().empty()) return std::nullopt;
      break;
  }
  return fmt::format("dependency '{}' health check pending", dependency);
}

boost::asio::awaitable<bool> stopped_by_user(ReconcilerState& state, const std::string& name) {
  auto hold = co_await state.user_stopped.lock.read();
  co_return state.user_stopped.value.contains(name);
}

}  // namespace

boost::asio::awaitable<ServiceDecision> Reconciler::decide(const manifest::Service& desired,
                                                           const std::optional<ServiceInstance>& instance,
                                                           const manifest::Manifest& manifest) const {
  ReconcilerState& state = *state_;
  // One decision per cause. While an operation of the service runs or waits in its slot (a
  // restart held up by a slow stop, a user's start), what this cycle sees is already being dealt
  // with; the slot's freeing brings the cycle that decides afresh.
  if (state.controller->operation_slots().busy_noting_free(desired.name)) {
    log::debug(log_target, "Service '{}' has an operation in progress, deciding once it has ended", desired.name);
    co_return ServiceDecision{};
  }
  if (instance) co_return co_await decide_for_instance(state, desired, *instance);

  if (co_await stopped_by_user(state, desired.name)) {
    log::debug(log_target, "Service '{}' was intentionally stopped, not auto-restarting", desired.name);
    co_return ServiceDecision{};
  }
  // An instance that ended on its own falls under the restart policy as an unhealthy one does.
  bool policy_restart = false;
  if (std::optional<ServiceExit> exit = state.exits.find(desired.name)) {
    if (!matches_desired_hash(state, desired, exit->runtime_hash)) {
      // A changed definition is started afresh.
      state.exits.forget(desired.name);
    } else if (!state.policy_enforcer.should_restart(desired.restart, exit->restart)) {
      log::debug(log_target, "Service '{}' {}; its restart policy allows no restart now", desired.name, exit->exit);
      wake_when_eligible(state, desired.restart, exit->restart);
      co_return ServiceDecision{};
    } else {
      policy_restart = true;
    }
  }
  if (co_await state.controller->is_downloading(desired.name)) {
    log::debug(log_target, "Service '{}' is currently downloading, skipping start", desired.name);
    co_return ServiceDecision{};
  }
  for (const std::string& dependency : desired.depends_on) {
    // The cycle's own view of the manifest: taking the manifest lock here could wait behind a
    // replacement that itself waits for the cycle.
    std::optional<ServiceInstance> resolved = co_await lookup_service(dependency, &manifest);
    if (std::optional<std::string> reason = not_ready_reason(dependency, resolved)) {
      log::debug(log_target, "Service '{}' waiting for dependencies: {}", desired.name, *reason);
      co_return ServiceDecision{ReconcileAction::waiting_for_dependency(std::move(*reason)), false};
    }
  }
  co_return ServiceDecision{ReconcileAction::start(), policy_restart};
}

bool Reconciler::settled_at_once(const manifest::Service& desired, const ServiceInstance& instance) const {
  ReconcilerState& state = *state_;
  if (state.controller->operation_slots().busy_noting_free(desired.name)) {
    log::debug(log_target, "Service '{}' has an operation in progress, deciding once it has ended", desired.name);
    return true;
  }
  const std::optional<std::string> recorded_hash = state.store->cached_runtime_hash(desired.name);
  if (!recorded_hash) return false;
  if (!matches_desired_hash(state, desired, *recorded_hash)) return false;
  return decide_by_health(state, desired, instance).action.kind() == ReconcileAction::Kind::Nothing;
}

boost::asio::awaitable<ReconcileAction> Reconciler::determine_action(const manifest::Service& desired,
                                                                     const std::optional<ServiceInstance>& instance,
                                                                     const manifest::Manifest& manifest) const {
  ServiceDecision decision = co_await decide(desired, instance, manifest);
  co_return std::move(decision.action);
}

}  // namespace corvane::reconciler::reconciler
