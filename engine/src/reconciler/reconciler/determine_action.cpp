#include <fmt/format.h>

#include "log/log.hpp"
#include "reconciler/reconciler/reconciler.hpp"
#include "reconciler/reconciler/reconciler_log.hpp"

namespace corvane::reconciler::reconciler {

namespace {

boost::asio::awaitable<ServiceDecision> decide_for_instance(ReconcilerState& state,
                                                            const manifest::Service& desired,
                                                            const ServiceInstance& instance) {
  const std::string desired_hash = desired.calculate_runtime_hash();
  // A record that cannot be read is passed over like a missing one; the store logs its own line.
  auto record = co_await state.store->load(desired.name);
  if (record && *record && (*record)->service_runtime_hash != desired_hash) {
    log::info(log_target, fmt::format("Service '{}' configuration changed (hash: {} -> {}), needs restart",
                                      desired.name, (*record)->service_runtime_hash, desired_hash));
    co_return ServiceDecision{ReconcileAction::restart(), false};
  }
  if (state.health_checker.should_check(instance.status.health)) {
    co_return ServiceDecision{ReconcileAction::health_check(), false};
  }
  if (instance.status.health.status.is_unhealthy() &&
      state.policy_enforcer.should_restart(desired.restart, instance.status.restart)) {
    co_return ServiceDecision{ReconcileAction::restart(), true};
  }
  co_return ServiceDecision{ReconcileAction::nothing(), false};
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
  if (instance) co_return co_await decide_for_instance(state, desired, *instance);

  if (co_await stopped_by_user(state, desired.name)) {
    log::debug(log_target, "Service '{}' was intentionally stopped, not auto-restarting", desired.name);
    co_return ServiceDecision{};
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
  co_return ServiceDecision{ReconcileAction::start(), false};
}

boost::asio::awaitable<ReconcileAction> Reconciler::determine_action(const manifest::Service& desired,
                                                                     const std::optional<ServiceInstance>& instance,
                                                                     const manifest::Manifest& manifest) const {
  ServiceDecision decision = co_await decide(desired, instance, manifest);
  co_return std::move(decision.action);
}

}  // namespace corvane::reconciler::reconciler
