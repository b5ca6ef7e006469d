// The stop of one service instance, and the controller's termination and port operations it uses.

#include <algorithm>
#include <functional>

#include <fmt/format.h>

#include "log/log.hpp"
#include "reconciler/controller/controller_log.hpp"
#include "reconciler/controller/port_ownership.hpp"
#include "reconciler/controller/process_termination.hpp"
#include "reconciler/controller/service_controller.hpp"
#include "reconciler/controller/stop_owner_check.hpp"
#include "reconciler/controller/stop_static_server.hpp"
#include "reconciler/store/record_key.hpp"
#include "base/compact_duration.hpp"
#include "proc/process_id.hpp"
#include "proc/process_identity.hpp"

namespace corvane::reconciler::controller {

namespace {

using std::chrono::nanoseconds;
using base::compact_duration;

// A static definition always yields a port, while a binary one may have none; callers then have no
// holder to look for. Any config that is not static is read as binary, so a third service type
// would need its own branch here.
std::optional<std::uint16_t> definition_port(const manifest::Service& service) {
  if (const auto* static_config = service.config.as_static()) return static_config->port;
  return service.config.as_binary()->port;
}

// The forced limit can shorten the service's own timeout but not lengthen it: 30 s with a forced
// 10 s gives 10 s, and 5 s with the same limit stays 5 s.
nanoseconds effective_timeout(const manifest::Service& service, nanoseconds forced) {
  return std::min(service.shutdown_timeout_duration(), forced);
}

// Before a recorded pid is signalled it must still be the recorded process; a pid handed to another
// program since counts as gone. A leader that is gone while members of its group live on still
// leaves a group to end: the kernel does not hand out an id that a group still uses.
boost::asio::awaitable<Result<void>> stop_recorded_process(ServiceController& controller, const std::string& name,
                                                           const ProcessInfo& process, nanoseconds timeout) {
  const auto pid = proc::signallable_pid(process.pid);
  if (!pid || proc::is_engine_process(*pid)) {
    // Refused, with its warning, without a signal.
    co_return co_await controller.stop_process(name, process.pid, timeout);
  }
  const proc::ProcessTable processes = controller.process_table();
  // The pid alone is not enough, since the system reuses numbers; the recorded start time tells
  // the recorded process from a later one.
  const auto check = proc::check_process_identity(processes, *pid, process.started_at);
  switch (check.identity) {
    case proc::ProcessIdentity::Same:
      co_return co_await controller.stop_process(name, process.pid, timeout);
    case proc::ProcessIdentity::Other:
      log::warn(log_target, fmt::format("Process {} is no longer service '{}' (started at {}, recorded start {}); "
                                        "it is not signalled",
                                        process.pid, name, *check.started, process.started_at));
      // Success without a signal lets stop_with_record go on to the port wait and the deletion of
      // the record. If the other program holds the recorded port, that wait fails and the record
      // stays.
      co_return Result<void>{};
    case proc::ProcessIdentity::Gone:
      // A group keeps its leader's pid as its id. If leader 4200 has exited but its child 4201 is
      // still in group 4200, the lookup for 4200 is not empty and the group is still stopped.
      if (!processes.group_members(*pid).empty()) {
        log::debug(log_target, "Process {} of service '{}' has ended; members of its group remain", process.pid, name);
        co_return co_await controller.stop_process(name, process.pid, timeout);
      }
      log::debug(log_target, "Process {} of service '{}' no longer exists", process.pid, name);
      co_return Result<void>{};
    // Leaves the switch for the error below. Nothing is signalled, and the caller returns before
    // it deletes the record, so a later stop can try again.
    case proc::ProcessIdentity::Unknown:
      break;
  }
  co_return fail(CorvaneError::service_control(
      fmt::format("Cannot verify that process {} is service '{}': {}", process.pid, name, check.problem)));
}

// The order matters: end the instance, wait for its port, and delete the record last. Each failure
// on the way returns early and leaves the record in place, so the next stop still knows which
// process and port to deal with.
boost::asio::awaitable<Result<void>> stop_with_record(ServiceController& controller, const manifest::Service& service,
                                                      const InstanceMarker& record, nanoseconds forced) {
  const std::string& name = service.name;
  const bool is_static = service.config.type() == manifest::ServiceType::Static;
  // Taken from the record, not the definition, because the two can differ: a static service
  // defined with port 0 is recorded with the port the system chose. If the record holds no
  // instance details, this stays empty and the port wait is skipped.
  std::optional<std::uint16_t> port;
  if (is_static) {
    if (record.static_info) port = record.static_info->port;
  } else if (record.process) {
    port = record.process->port;
  }

  const nanoseconds service_timeout = service.shutdown_timeout_duration();
  const nanoseconds timeout = std::min(service_timeout, forced);
  log::debug(log_target, "Stopping service '{}' with timeout: service={}, forced={}, effective={}", name,
             compact_duration(service_timeout), compact_duration(forced), compact_duration(timeout));

  const StopSettings& settings = controller.stop_settings();
  // A static server gets two waits in a row, `timeout` to drain and then static_shutdown_timeout
  // after its task is cancelled. With a 10 s timeout and the default 5 s, this step can take about
  // 15 s before the port wait begins. It reports no failure, so a server that is still listening
  // shows up only in that port wait.
  if (is_static) {
    co_await stop_static_server(*controller.static_servers(), name, service.config.as_static()->port, timeout,
                                settings.static_shutdown_timeout);
  } else if (record.process) {
    auto ended = co_await stop_recorded_process(controller, name, *record.process, timeout);
    if (!ended) co_return ended;
  }

  if (port) {
    auto released = co_await controller.wait_for_port_release(*port, settings.port_release_timeout);
    if (!released) {
      co_return fail(CorvaneError::service(name, fmt::format("Port {} not released after stop: {}. Marker preserved for retry.",
                                                             *port, released.error().to_string())));
    }
    log::debug(log_target, "Port {} successfully released for service '{}'", *port, name);
  }

  // Once the record is gone, a further stop takes the path without a record. If the deletion
  // fails, the error is returned although the instance has ended; a retry finds the process gone,
  // passes the port wait and tries the deletion again.
  auto deleted = co_await controller.store()->delete_marker(name);
  if (!deleted) co_return deleted;
  log::info(log_target, fmt::format("Service '{}' stopped successfully", name));
  co_return Result<void>{};
}

// With no record, the port in the definition is the only lead to a running instance. No port or a
// free port counts as already stopped; a holder recognised as the service's own is ended; any
// other holder makes the stop fail.
boost::asio::awaitable<Result<void>> stop_without_record(ServiceController& controller,
                                                         const manifest::Service& service, nanoseconds forced) {
  const std::string& name = service.name;
  log::warn(log_target,
            fmt::format("Instance marker not found for service '{}'. Attempting graceful stop via port check.", name));
  const auto port = definition_port(service);
  if (!port) {
    log::warn(log_target, fmt::format("Service '{}' has no port and no marker. Assuming already stopped.", name));
    co_return Result<void>{};
  }
  // Two layers to unwrap: the outer result fails when the lookup itself failed, and the inner
  // optional is empty when nobody holds the port.
  auto owner = co_await controller.check_port_ownership(*port);
  if (!owner) co_return fail(std::move(owner.error()));
  if (!*owner) {
    log::info(log_target, fmt::format("Port {} not in use. Service '{}' appears already stopped.", *port, name));
    co_return Result<void>{};
  }
  const std::uint32_t pid = **owner;
  log::info(log_target, fmt::format("Port {} is owned by PID {}. Stopping process for service '{}'", *port, pid, name));

  // Without a record nothing says the holder is the service: only its own folders do.
  const bool own = is_valid_record_key(name) &&
                   is_service_process(controller.process_table(), static_cast<pid_t>(pid),
                                      ServiceFolders{controller.data_dir() / "services" / name,
                                                     controller.cache_dir() / "services" / name});
  if (!own) {
    log::warn(log_target, fmt::format("Process {} on port {} is not service '{}''s own process; nothing is signalled",
                                      pid, *port, name));
    // An error rather than success, because the port is still in use and the caller must not take
    // the service for stopped.
    co_return fail(CorvaneError::service(
        name, fmt::format("Port {} is held by PID {}, which is not this service's process", *port, pid)));
  }

  auto ended = co_await controller.stop_process(name, pid, effective_timeout(service, forced));
  if (!ended) co_return ended;
  auto released = co_await controller.wait_for_port_release(*port, controller.stop_settings().port_release_timeout);
  if (!released) co_return released;
  log::info(log_target, fmt::format("Service '{}' stopped successfully (no marker)", name));
  co_return Result<void>{};
}

// By value: the frame owns what it works on, also when the caller has stopped waiting.
boost::asio::awaitable<Result<void>> stop_service(ServiceController& controller, manifest::Service service,
                                                  nanoseconds forced) {
  log::info(log_target, fmt::format("Stopping service: {}", service.name));
  auto record = co_await controller.store()->load(service.name);
  // A failed load must not pass for a missing record: the path without one would ignore the
  // recorded pid and could report a running service as stopped.
  if (!record) co_return fail(std::move(record.error()));
  if (!*record) co_return co_await stop_without_record(controller, service, forced);
  co_return co_await stop_with_record(controller, service, **record, forced);
}

}  // namespace

// Follows the same search as stop_without_record, but a holder that is not the service's own gives
// false instead of an error, as there is nothing of the service to end. True is returned only
// after the process was stopped and the port was seen released; a failure in either step is
// returned as an error.
boost::asio::awaitable<Result<bool>> stop_unrecorded_holder(ServiceController& controller, manifest::Service service,
                                                            nanoseconds forced) {
  const std::string& name = service.name;
  const auto port = definition_port(service);
  // Static services are passed over because their servers run inside the engine, not in a process
  // of their own. The name is checked before it becomes a path component of the folders compared
  // below.
  if (!port || service.config.type() != manifest::ServiceType::Binary || !is_valid_record_key(name)) co_return false;
  auto owner = co_await controller.check_port_ownership(*port);
  if (!owner) co_return fail(std::move(owner.error()));
  if (!*owner) co_return false;
  const std::uint32_t pid = **owner;
  if (!is_service_process(controller.process_table(), static_cast<pid_t>(pid),
                          ServiceFolders{controller.data_dir() / "services" / name,
                                         controller.cache_dir() / "services" / name})) {
    co_return false;
  }
  log::warn(log_target, fmt::format("Port {} is held by process {} of service '{}', which no instance record names; "
                                    "stopping it",
                                    *port, pid, name));
  auto ended = co_await controller.stop_process(name, pid, effective_timeout(service, forced));
  if (!ended) co_return fail(std::move(ended.error()));
  auto released = co_await controller.wait_for_port_release(*port, controller.stop_settings().port_release_timeout);
  if (!released) co_return fail(std::move(released.error()));
  co_return true;
}

// Public entry: the work is handed to the operation slots under the service's name instead of
// being run directly. The lambda holds its own copy of `service`, so the operation does not depend
// on the caller's reference staying valid, but it does need the controller to outlive it.
boost::asio::awaitable<Result<void>> ServiceController::stop(const manifest::Service& service,
                                                             nanoseconds forced_shutdown_timeout) {
  // Named before it is awaited: g++ 12 would destroy a capturing temporary twice.
  std::function<boost::asio::awaitable<Result<void>>()> operation = [this, service, forced_shutdown_timeout] {
    // The lambda is not a coroutine itself. It copies its capture into run_stop's by-value
    // parameter, so the running frame does not point into the function object.
    return run_stop(service, forced_shutdown_timeout);
  };
  co_return co_await operation_slots().run<void>(service.name, std::move(operation));
}

// Links the member function to the file-local stop_service. A direct call bypasses the operation
// slots that stop() goes through.
boost::asio::awaitable<Result<void>> ServiceController::run_stop(manifest::Service service,
                                                                 nanoseconds forced_shutdown_timeout) {
  co_return co_await stop_service(*this, std::move(service), forced_shutdown_timeout);
}

// The group is read from the process table, not taken to be `pid`: a port's holder may be a daemon
// whose leader forked it and exited, leaving it in a group it does not lead.
boost::asio::awaitable<Result<void>> ServiceController::stop_process(std::string service_name, std::uint32_t pid,
                                                                     nanoseconds timeout) {
  // Before any signal: a cycle that finds the child gone meanwhile must not take it for a crash.
  child_exits_->stopping(service_name, static_cast<pid_t>(pid));
  proc::ProcessTable processes = process_table();
  const ServiceFolders folders{data_dir() / "services" / service_name, cache_dir() / "services" / service_name};
  // The name is a component of both folder paths, so with an invalid one no leader is accepted as
  // the service's own, whatever the folders match.
  const bool valid_name = is_valid_record_key(service_name);
  const TerminationTarget target = termination_target(processes, pid, [&](pid_t leader) {
    return valid_name && is_service_process(processes, leader, folders);
  });
  // The name and the process table are moved only here, after the folders and the target have been
  // worked out from them.
  co_return co_await terminate_target(std::move(service_name), target, timeout, runtime_.stop.termination,
                                      std::move(processes));
}

// The `controller::` prefix selects the free function; without it the name would resolve to this
// member.
boost::asio::awaitable<Result<std::optional<std::uint32_t>>> ServiceController::check_port_ownership(std::uint16_t port) {
  co_return controller::check_port_ownership(process_table(), port);
}

// The caller sets the time limit, while the poll interval comes from the runtime's stop settings.
// With the defaults of 5 s and 100 ms there is room for about fifty checks.
boost::asio::awaitable<Result<void>> ServiceController::wait_for_port_release(std::uint16_t port, nanoseconds timeout) {
  co_return co_await controller::wait_for_port_release(process_table(), port, timeout, runtime_.stop.port_poll_interval);
}

}  // namespace corvane::reconciler::controller
