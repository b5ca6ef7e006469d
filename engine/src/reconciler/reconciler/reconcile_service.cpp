// One service's work in one cycle: decide, carry the action out, report how it went.

#include <algorithm>
#include <chrono>
#include <memory>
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
                                                                const ServiceInstance& instance,
                                                                std::chrono::nanoseconds interval) {
  // One check holds the cycle for at most one interval, so the other services keep their
  // cadence, and all of the cycle's checks end before the cycle's own limit.
  std::chrono::nanoseconds cap = interval;
  if (const auto deadline = state.check_deadline.load(); deadline != 0) {
    const auto remaining = std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(deadline)) -
                           state.clock.now_monotonic();
    cap = std::min(cap, std::chrono::duration_cast<std::chrono::nanoseconds>(remaining));
  }
  if (cap <= std::chrono::nanoseconds::zero()) {
    // Still due: the next cycle checks it first thing.
    log::debug(log_target, "Health check of {} left to the next cycle: this cycle's time is used up", name);
    co_return std::nullopt;
  }
  log::debug(log_target, "Checking health of service: {}", name);
  Result<HealthInfo> checked = co_await state.health_checker.check_within(instance, desired.health_check, cap);
  if (!checked) {
    std::string error = checked.error().to_string();
    log::warn(log_target, fmt::format("Health check failed for {}: {}", name, error));
    co_return error;
  }
  // The result is put into words only for a debug log.
  if (log::enabled(log::Level::Debug)) {
    log::debug(log_target, "Health check result for {}: {}", name, debug_text(*checked));
  }
  // A result that changed only its times waits in memory for a while; the cycle lays it over the
  // record it reads.
  if (state.health_backlog.keep(desired.name, instance.status, *checked, state.clock.now_monotonic())) {
    co_return std::nullopt;
  }
  // Only into the record of the instance that was checked: a record replaced or removed meanwhile
  // belongs to another instance, or to none.
  HealthBacklog::Pending result{desired.name, instance.status, std::move(*checked)};
  const std::optional<HealthSave> saved =
      co_await save_health_now(*state.controller, state.health_backlog, std::move(result), state.clock.now_monotonic());
  if (saved && *saved != HealthSave::Saved) {
    log::warn(log_target, fmt::format("No marker found for service {} to update health info", name));
  }
  co_return std::nullopt;
}

// A reconciler that is gone wants nothing started.
boost::asio::awaitable<bool> not_stopped_by_user(std::weak_ptr<ReconcilerState> weak, std::string name) {
  const std::shared_ptr<ReconcilerState> state = weak.lock();
  if (!state) co_return false;
  auto hold = co_await state->user_stopped.lock.read();
  co_return !state->user_stopped.value.contains(name);
}

// The cycle decided on what it saw before the operation's turn came: a user's stop queued ahead
// of it, or come during a restart's stop, must not be undone by it. The operation may outlive the
// cycle; the state owns the controller that runs it, so the gate holds the state weakly.
controller::StillWanted still_wanted(const std::shared_ptr<ReconcilerState>& state, const std::string& name) {
  return [weak = std::weak_ptr<ReconcilerState>(state), name] { return not_stopped_by_user(weak, name); };
}

}  // namespace

boost::asio::awaitable<ReconcileResult> Reconciler::reconcile_service(std::string name,
                                                                      const manifest::Service& desired,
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
      std::optional<ServiceExit> exit;
      if (decision.policy_restart) exit = state.exits.find(desired.name);
      // Named first: g++ 12 destroys some temporaries of a co_await expression twice.
      controller::StillWanted wanted = still_wanted(state_, desired.name);
      if (!exit) {
        Result<std::optional<ServiceInstance>> started =
            co_await state.controller->start_if_wanted(desired, RestartInfo{}, std::move(wanted));
        if (!started) failed(started.error());
        break;
      }
      // Counted before the start, so that a start that fails waits its turn too.
      const RestartInfo bookkeeping =
          advance_restart_record(exit->restart, desired.restart, state.clock.now_utc(), state.limits);
      state.exits.restarting(desired.name, bookkeeping);
      log::info(log_target, fmt::format("Restarting service '{}' ({}; restart {})", name, exit->exit,
                                        bookkeeping.count));
      Result<std::optional<ServiceInstance>> started =
          co_await state.controller->start_if_wanted(desired, bookkeeping, std::move(wanted));
      if (!started) {
        failed(started.error());
      } else if (*started) {
        state.exits.restarted(desired.name);
      }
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
      const controller::RestartReason reason =
          decision.policy_restart ? controller::RestartReason::Requested : controller::RestartReason::ConfigurationChange;
      controller::StillWanted wanted = still_wanted(state_, desired.name);
      Result<std::optional<ServiceInstance>> restarted = co_await state.controller->restart_if_wanted(
          desired, forced_shutdown_or_fallback(), std::move(bookkeeping), reason, std::move(wanted));
      if (!restarted) failed(restarted.error());
      break;
    }
    case ReconcileAction::Kind::HealthCheck: {
      if (!instance) break;
      std::optional<std::string> error = co_await check_health(state, name, desired, *instance, interval_or_fallback());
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
