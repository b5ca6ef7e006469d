/*
 * Checks one service's health on request, returns the result and either keeps it in the backlog or
 * saves it to the instance's record.
 */
#include <fmt/format.h>

#include "log/log.hpp"
#include "reconciler/reconciler/health_update.hpp"
#include "reconciler/reconciler/reconciler.hpp"
#include "reconciler/reconciler/reconciler_log.hpp"

namespace corvane::reconciler::reconciler {

boost::asio::awaitable<Result<HealthInfo>> Reconciler::check_health_service(std::string name) const {
  ReconcilerState& state = *state_;
  std::optional<manifest::Service> definition;
  {
    // The definition is copied so that the lock can be released here. get_service takes the same
    // lock, and a second read hold under this one could wait forever behind a queued writer.
    auto hold = co_await state.desired_manifest.lock.read();
    const std::optional<manifest::Manifest>& manifest = state.desired_manifest.value;
    if (manifest) {
      if (auto found = manifest->services.find(name); found != manifest->services.end()) definition = found->second;
    }
  }
  if (!definition) co_return fail(CorvaneError::service_not_found(name));

  std::optional<ServiceInstance> instance = co_await get_service(name);
  if (!instance) co_return fail(CorvaneError::service(name, "Service is not running"));

  auto health = co_await state.health_checker.check(*instance, definition->health_check);
  // A check that gives an error ends here, and nothing is recorded.
  if (!health) co_return fail(std::move(health.error()));

  // Only into the record of the instance just checked: a stop that removed it meanwhile, or a
  // start that replaced it, keeps its own.
  if (state.health_backlog.keep(name, instance->status, *health, state.clock.now_monotonic())) {
    co_return std::move(*health);
  }
  // Takes a copy, because the caller still gets the result after the save.
  HealthBacklog::Pending result{name, instance->status, *health};
  co_await save_health_now(*state.controller, state.health_backlog, std::move(result), state.clock.now_monotonic());
  co_return std::move(*health);
}

}  // namespace corvane::reconciler::reconciler
