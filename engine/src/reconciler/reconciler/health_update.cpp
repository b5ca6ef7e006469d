#include "reconciler/reconciler/health_update.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "log/log.hpp"
#include "reconciler/reconciler/reconciler_log.hpp"

namespace corvane::reconciler::reconciler {

namespace {

// The record describes the instance that was checked: same process and start, or same mount.
bool same_instance(const InstanceMarker& marker, const ServiceStatus& checked) {
  if (marker.process) {
    return checked.pid == marker.process->pid && checked.started_at == marker.process->started_at;
  }
  if (marker.static_info) return !checked.pid && checked.started_at == marker.static_info->mounted_at;
  return false;
}

// By value: the slot's task may outlive the caller.
boost::asio::awaitable<Result<HealthSave>> compare_and_save(std::shared_ptr<InstanceStore> store,
                                                            std::string service_name, ServiceStatus checked,
                                                            HealthInfo health) {
  auto loaded = co_await store->load(service_name);
  if (!loaded || !*loaded) co_return HealthSave::NoRecord;
  InstanceMarker marker = std::move(**loaded);
  if (!same_instance(marker, checked)) co_return HealthSave::OtherInstance;
  marker.health = std::move(health);
  auto saved = co_await store->save(std::move(marker));
  if (!saved) co_return fail(std::move(saved.error()));
  co_return HealthSave::Saved;
}

}  // namespace

boost::asio::awaitable<Result<HealthSave>> save_health_if_same_instance(controller::ServiceController& controller,
                                                                        std::string service_name,
                                                                        ServiceStatus checked, HealthInfo health) {
  // Named before it is awaited: g++ 12 would destroy a capturing temporary twice.
  std::function<boost::asio::awaitable<Result<HealthSave>>()> operation =
      [store = controller.store(), service_name, checked = std::move(checked), health = std::move(health)] {
        return compare_and_save(store, service_name, checked, health);
      };
  co_return co_await controller.operation_slots().run<HealthSave>(std::move(service_name), std::move(operation));
}

boost::asio::awaitable<std::optional<HealthSave>> save_health_now(controller::ServiceController& controller,
                                                                  HealthBacklog& backlog, HealthBacklog::Pending result,
                                                                  HealthBacklog::TimePoint now) {
  Result<HealthSave> saved =
      co_await save_health_if_same_instance(controller, result.service_name, result.checked, result.health);
  if (saved) co_return *saved;
  log::warn(log_target, fmt::format("Failed to save health check update for {}: {}", result.service_name,
                                    saved.error().to_string()));
  backlog.retry(std::move(result), now);
  co_return std::nullopt;
}

boost::asio::awaitable<void> save_pending_health(controller::ServiceController& controller, HealthBacklog& backlog,
                                                 std::vector<HealthBacklog::Pending> pending,
                                                 HealthBacklog::TimePoint now) {
  for (HealthBacklog::Pending& each : pending) co_await save_health_now(controller, backlog, std::move(each), now);
}

}  // namespace corvane::reconciler::reconciler
