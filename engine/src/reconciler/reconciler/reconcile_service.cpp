// One service's work in one cycle: decide, carry the action out, report how it went.

#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "log/log.hpp"
#include "reconciler/reconciler/health_update.hpp"
#include "reconciler/reconciler/reconciler.hpp"
#include "reconciler/reconciler/reconciler_log.hpp"
#include "reconciler/reconciler/restart_bookkeeping.hpp"

namespace corvane::reconciler::reconciler {

namespace {

// The error text of a failed check, none when the check ran (whatever it found).
boost::asio::awaitable<std::optional<std::string>> check_health(ReconcilerState& state, const std::string& name,
                                                                const manifest::Service& desired,
                                                                const ServiceInstance& instance) {
  log::debug(log_target, "Checking health of service: {}", name);
  Result<HealthInfo> checked = co_await state.health_checker.check(instance, desired.health_check);
  if (!checked) {
    std::string error = checked.error().to_string();
    log::warn(log_target, fmt::format("Health check failed for {}: {}", name, error));
    co_return error;
  }
  // The result is put into words only for a debug log.
  if (log::enabled(log::Level::Debug)) {
    log::debug(log_target, "Health check result for {}: {}", name, debug_text(*checked));
  }
  // Only into the record of the instance that was checked: a record replaced or removed meanwhile
  // belongs to another instance, or to none.
  Result<HealthSave> saved =
      co_await save_health_if_same_instance(*state.controller, desired.name, instance.status, std::move(*checked));
  if (!saved) {
    log::warn(log_target, fmt::format("Failed to save health check update for {}: {}", name, saved.error().to_string()));
  } else if (*saved != HealthSave::Saved) {
    log::warn(log_target, fmt::format("No marker found for service {} to update health info", name));
  }
  co_return std::nullopt;
}

}  // namespace

boost::asio::awaitable<ReconcileResult> Reconciler::reconcile_service(std::string name, manifest::Service desired,
                                                                      std::optional<ServiceInstance> instance,
                                                                      const manifest::Manifest& manifest) const {
  ReconcilerState& state = *state_;
  log::debug(log_target, "Reconciling service: {}", name);
  const ServiceDecision decision = co_await decide(desired, instance, manifest);
  ReconcileResult result{name, decision.action, true, std::nullopt};
  auto failed = [&result](const CorvaneError& error) {
    result.success = false;
    result.error = error.to_string();
  };

  switch (decision.action.kind()) {
    case ReconcileAction::Kind::Start: {
      Result<ServiceInstance> started = co_await state.controller->start(desired);
      if (!started) failed(started.error());
      break;
    }
    case ReconcileAction::Kind::Restart: {
      // A restart the policy allowed counts towards its limit and delays the next one; one for a
      // changed configuration starts the count afresh.
      std::optional<RestartInfo> bookkeeping;
      if (decision.policy_restart && instance) {
        bookkeeping = advance_restart_record(instance->status.restart, desired.restart, state.clock.now_utc(),
                                             state.limits);
      }
      Result<ServiceInstance> restarted =
          co_await state.controller->restart(desired, forced_shutdown_or_fallback(), std::move(bookkeeping));
      if (!restarted) failed(restarted.error());
      break;
    }
    case ReconcileAction::Kind::HealthCheck: {
      if (!instance) break;
      std::optional<std::string> error = co_await check_health(state, name, desired, *instance);
      if (error) {
        result.success = false;
        result.error = std::move(error);
      }
      break;
    }
    case ReconcileAction::Kind::WaitingForDependency:
      log::debug(log_target, "Service '{}' waiting for dependency: {}", name, decision.action.reason());
      result.error = fmt::format("Waiting for dependency: {}", decision.action.reason());
      break;
    case ReconcileAction::Kind::Nothing:
    case ReconcileAction::Kind::Stop:
      log::debug(log_target, "No action needed for service: {}", name);
      break;
  }
  co_return result;
}

}  // namespace corvane::reconciler::reconciler
