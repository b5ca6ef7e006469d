// The restart of one service instance: its stop and its new start as one operation.

#include <functional>
#include <utility>

#include <fmt/format.h>

#include "log/log.hpp"
#include "reconciler/controller/controller_log.hpp"
#include "reconciler/controller/recorded_process.hpp"
#include "reconciler/controller/service_controller.hpp"
#include "reconciler/controller/start_messages.hpp"
#include "runtime/run_blocking.hpp"

namespace corvane::reconciler::controller {

boost::asio::awaitable<Result<ServiceInstance>> ServiceController::restart(const manifest::Service& service,
                                                                           std::chrono::nanoseconds forced_shutdown_timeout,
                                                                           std::optional<RestartInfo> restart_record,
                                                                           RestartReason reason) {
  // Without a gate nothing drops it, so it always ends with an instance or an error.
  StillWanted always;
  Result<std::optional<ServiceInstance>> restarted =
      co_await restart_if_wanted(service, forced_shutdown_timeout, std::move(restart_record), reason, std::move(always));
  if (!restarted) co_return fail(std::move(restarted.error()));
  co_return std::move(**restarted);
}

boost::asio::awaitable<Result<std::optional<ServiceInstance>>> ServiceController::restart_if_wanted(
    const manifest::Service& service, std::chrono::nanoseconds forced_shutdown_timeout,
    std::optional<RestartInfo> restart_record, RestartReason reason, StillWanted wanted) {
  // Named before it is awaited: g++ 12 would destroy a capturing temporary twice.
  std::function<boost::asio::awaitable<Result<std::optional<ServiceInstance>>>()> operation =
      [this, service, forced_shutdown_timeout, record = restart_record.value_or(RestartInfo{}), reason,
       wanted = std::move(wanted)] { return run_restart(service, forced_shutdown_timeout, record, reason, wanted); };
  co_return co_await operation_slots().run<std::optional<ServiceInstance>>(service.name, std::move(operation));
}

boost::asio::awaitable<Result<std::optional<ServiceInstance>>> ServiceController::run_restart(
    manifest::Service service, std::chrono::nanoseconds forced_shutdown_timeout, RestartInfo restart_record,
    RestartReason reason, StillWanted wanted) {
  // Queued behind a user's stop: the service is to stay stopped.
  if (!co_await wanted_now(wanted)) {
    log::info(log_target, start_messages::dropped_as_stopped(service.name, "restart"));
    std::optional<ServiceInstance> none;
    co_return none;
  }
  if (reason == RestartReason::ConfigurationChange) {
    // Queued behind another operation that already brought the new definition up: restarting
    // again would only kill the instance just started.
    if (std::optional<ServiceInstance> running = co_await running_as(service)) {
      log::info(log_target, fmt::format("Service '{}' already runs its new configuration; dropping the queued restart",
                                        service.name));
      co_return std::move(running);
    }
  }
  log::info(log_target, fmt::format("Restarting service: {}", service.name));
  auto stopped = co_await run_stop(service, forced_shutdown_timeout);
  if (!stopped) co_return fail(std::move(stopped.error()));
  // A user's stop that came during this stop keeps the service down.
  co_return co_await run_start_if_wanted(std::move(service), std::move(restart_record), std::move(wanted));
}

boost::asio::awaitable<std::optional<ServiceInstance>> ServiceController::running_as(const manifest::Service& service) {
  auto record = co_await store_->load(service.name);
  if (!record || !*record) co_return std::nullopt;
  const InstanceMarker& marker = **record;
  if (marker.service_runtime_hash != service.calculate_runtime_hash()) co_return std::nullopt;
  if (marker.service_type == "binary" && marker.process) {
    auto probe = [processes = process_table(), process = *marker.process] {
      return recorded_process_alive(processes, process);
    };
    if (!co_await runtime::run_blocking(runtime_.blocking_pool, std::move(probe))) co_return std::nullopt;
  } else if (marker.service_type == "static" && marker.static_info) {
    auto guard = co_await static_servers_->lock.read();
    if (!static_servers_->entries.contains(service.name)) co_return std::nullopt;
  } else {
    co_return std::nullopt;
  }
  co_return ServiceInstance{service, ServiceStatus::from_marker(marker)};
}

}  // namespace corvane::reconciler::controller
