#include <chrono>
#include <functional>
#include <map>
#include <optional>

#include <fmt/format.h>

#include "log/log.hpp"
#include "reconciler/controller/controller_log.hpp"
#include "reconciler/controller/port_probe.hpp"
#include "reconciler/controller/recorded_process.hpp"
#include "reconciler/controller/service_controller.hpp"
#include "reconciler/controller/start_messages.hpp"
#include "reconciler/controller/stop_owner_check.hpp"
#include "reconciler/store/record_key.hpp"
#include "process/process_group.hpp"
#include "runtime/run_blocking.hpp"
#include "runtime/with_timeout.hpp"

namespace corvane::reconciler::controller {

namespace {

// How long a static server that was told to stop gets to end its task.
constexpr auto kStaticShutdownWait = std::chrono::seconds(5);

std::optional<std::uint16_t> port_of(const manifest::Service& service) {
  if (const auto* binary = service.config.as_binary()) return binary->port;
  return service.config.as_static()->port;
}

InstanceMarker new_record(const manifest::Service& service, const base::Clock& clock) {
  InstanceMarker record;
  record.service_runtime_hash = service.calculate_runtime_hash();
  // A delay that does not parse counts as none; so does one whose end the time type cannot hold.
  const auto delay = service.health_check.delay_duration();
  const base::UtcTime now = clock.now_utc();
  record.health.next_check = now.plus(delay ? *delay : std::chrono::nanoseconds(0)).value_or(now);
  record.service_name = service.name;
  record.service_type = std::string(manifest::to_string(service.config.as_binary() ? manifest::ServiceType::Binary
                                                                                   : manifest::ServiceType::Static));
  record.created_at = clock.now_utc();
  record.updated_at = clock.now_utc();
  return record;
}

// An engine that ended between a spawn and the instance record leaves the service's process on its
// port with no record naming it. Only a holder that is verifiably the service's own (its folders)
// is ended, so that the start can take the port; true once the port is free.
boost::asio::awaitable<bool> end_unrecorded_holder(ServiceController& controller, std::uint16_t port,
                                                   const manifest::Service& service) {
  auto owner = co_await controller.check_port_ownership(port);
  if (!owner || !*owner) co_return false;
  const std::uint32_t pid = **owner;
  const ServiceFolders folders{controller.data_dir() / "services" / service.name,
                               controller.cache_dir() / "services" / service.name};
  if (!is_service_process(controller.process_table(), static_cast<pid_t>(pid), folders)) co_return false;
  log::warn(log_target, fmt::format("Port {} is held by process {} of service '{}', which no instance record names; "
                                    "stopping it before the start",
                                    port, pid, service.name));
  if (!co_await controller.stop_process(service.name, pid, service.shutdown_timeout_duration())) co_return false;
  auto released = co_await controller.wait_for_port_release(port, controller.stop_settings().port_release_timeout);
  co_return released.has_value();
}

}  // namespace

boost::asio::awaitable<Result<ServiceInstance>> ServiceController::start(const manifest::Service& service) {
  std::string name = service.name;
  // The operation owns its copy of the definition: it runs on when its caller stops waiting.
  std::function<boost::asio::awaitable<Result<ServiceInstance>>()> operation =
      [this, definition = service]() { return run_start(definition); };
  co_return co_await operation_slots_->run<ServiceInstance>(std::move(name), std::move(operation));
}

boost::asio::awaitable<Result<ServiceInstance>> ServiceController::start(const manifest::Service& service,
                                                                         RestartInfo restart_record) {
  std::string name = service.name;
  std::function<boost::asio::awaitable<Result<ServiceInstance>>()> operation =
      [this, definition = service, record = std::move(restart_record)]() { return run_start(definition, record); };
  co_return co_await operation_slots_->run<ServiceInstance>(std::move(name), std::move(operation));
}

boost::asio::awaitable<Result<std::optional<ServiceInstance>>> ServiceController::start_if_wanted(
    const manifest::Service& service, RestartInfo restart_record, StillWanted wanted) {
  std::string name = service.name;
  std::function<boost::asio::awaitable<Result<std::optional<ServiceInstance>>>()> operation =
      [this, definition = service, record = std::move(restart_record), wanted = std::move(wanted)]() {
        return run_start_if_wanted(definition, record, wanted);
      };
  co_return co_await operation_slots_->run<std::optional<ServiceInstance>>(std::move(name), std::move(operation));
}

boost::asio::awaitable<Result<std::optional<ServiceInstance>>> ServiceController::run_start_if_wanted(
    manifest::Service service, RestartInfo restart_record, StillWanted wanted) {
  // Queued behind a user's stop: the service is to stay stopped.
  if (!co_await wanted_now(wanted)) {
    log::info(log_target, start_messages::dropped_as_stopped(service.name, "start"));
    std::optional<ServiceInstance> none;
    co_return none;
  }
  Result<ServiceInstance> started = co_await run_start(std::move(service), std::move(restart_record));
  if (!started) co_return fail(std::move(started.error()));
  std::optional<ServiceInstance> instance(std::move(*started));
  co_return instance;
}

boost::asio::awaitable<Result<ServiceInstance>> ServiceController::run_start(manifest::Service service,
                                                                            RestartInfo restart_record) {
  const std::string& name = service.name;
  log::info(log_target, fmt::format("Starting service: {}", name));
  // The name becomes a folder below the data and cache folders.
  if (!is_valid_record_key(name)) co_return fail(start_messages::invalid_name(name));

  if (const std::optional<std::uint16_t> port = port_of(service)) {
    auto checked = co_await check_port(*port, service);
    if (!checked) co_return fail(std::move(checked.error()));
  }
  if (service.config.as_binary()) {
    // Checked inside the name's slot: a start decided on a view taken while another operation on
    // the name was between its stop and its new record (a cycle abandoned on its time limit leaves
    // its restart running to its end) must not launch a second process beside the one that restart
    // started, whose port may not be held yet. An unreadable record lets the start go on.
    auto existing = co_await store_->load(name);
    if (existing && *existing && (*existing)->service_type == "binary" && (*existing)->process) {
      auto probe = [processes = process_table(), process = *(*existing)->process] {
        return recorded_process_alive(processes, process);
      };
      if (co_await runtime::run_blocking(runtime_.blocking_pool, std::move(probe))) {
        co_return fail(CorvaneError::service(name, "Service is already running"));
      }
    }
  }

  const base::Clock& clock = *runtime_.clock;
  std::optional<LaunchedChild> child;
  InstanceMarker record;
  if (service.config.as_binary()) {
    auto launched = co_await launch_binary(service);
    if (!launched) co_return fail(std::move(launched.error()));
    child.emplace(std::move(*launched));
    record = new_record(service, clock);
    record.restart = restart_record;
    record.process = child->info;
  } else {
    auto served = co_await start_static(service);
    if (!served) co_return fail(std::move(served.error()));
    record = new_record(service, clock);
    record.restart = restart_record;
    record.static_info = *served;
  }

  auto saved = co_await store_->save(record);
  if (!saved) {
    // A running instance without a record would be invisible to every later stop.
    if (child) {
      co_await stop_unrecorded(service, *child);
    } else {
      co_await stop_unrecorded_static(name);
    }
    co_return fail(std::move(saved.error()));
  }

  ServiceStatus status;
  if (child) {
    status = ServiceStatus::from_process_info(child->info, port_of(service));
  } else {
    status.state = ServiceState::Running;
    status.port = record.static_info->port;
    status.started_at = record.static_info->mounted_at;
  }
  status.restart = record.restart;
  ServiceInstance instance{service, std::move(status)};
  log::info(log_target, fmt::format("Service '{}' started successfully", name));
  co_return instance;
}

boost::asio::awaitable<Result<void>> ServiceController::check_port(std::uint16_t port,
                                                                   const manifest::Service& service) {
  if (port_is_free(port)) {
    log::debug(log_target, "Port {} is available", port);
    co_return Result<void>{};
  }
  auto records = co_await store_->load_all_cached();
  if (!records) co_return fail(std::move(records.error()));
  std::map<std::uint16_t, std::string> holders;
  for (const auto& [key, record] : **records) {
    if (record.service_type == "binary" && record.process && record.process->port) {
      holders[*record.process->port] = record.service_name;
    } else if (record.service_type == "static" && record.static_info) {
      holders[record.static_info->port] = record.service_name;
    }
  }
  if (const auto holder = holders.find(port); holder != holders.end()) {
    co_return fail(start_messages::port_held_by_service(service.name, port, holder->second));
  }
  if (co_await end_unrecorded_holder(*this, port, service)) co_return Result<void>{};
  co_return fail(start_messages::port_held_by_unknown(service.name, port));
}

boost::asio::awaitable<void> ServiceController::stop_unrecorded(const manifest::Service& service,
                                                                 LaunchedChild& child) {
  log::warn(log_target, fmt::format("Stopping service '{}' (PID {}): its instance record could not be saved",
                                    service.name, child.info.pid));
  process::GroupTermination timing;
  timing.grace = service.shutdown_timeout_duration();
  const bool gone = co_await process::terminate_process_group(child.process_group, timing);
  if (!gone) {
    log::warn(log_target,
              fmt::format("Process group {} of service '{}' did not end", child.process_group, service.name));
    co_return;
  }
  // The group is gone; its leader is reaped a moment later by its waiter.
  co_await child.waiter.wait();
}

boost::asio::awaitable<void> ServiceController::stop_unrecorded_static(const std::string& service_name) {
  std::optional<StaticServerEntry> entry;
  {
    auto guard = co_await static_servers_->lock.write();
    if (auto found = static_servers_->entries.find(service_name); found != static_servers_->entries.end()) {
      entry.emplace(std::move(found->second));
      static_servers_->entries.erase(found);
    }
  }
  if (!entry) co_return;
  entry->shutdown.cancel();
  auto ended = entry->task.wait();
  auto drained = co_await runtime::with_timeout(std::move(ended), kStaticShutdownWait, "static server shutdown");
  // Connections still open then are closed at once.
  if (!drained) entry->task.cancel();
}

}  // namespace corvane::reconciler::controller
