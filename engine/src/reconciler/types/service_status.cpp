/*
 * Two factories fill a ServiceStatus from different sources, and the writer turns one into a JSON
 * object with a fixed key order. Both factories start from a default status and set it to Running,
 * so stopped_at and error_message stay empty in what they return. The writer hands back the first
 * failure it meets with the object still open, so its output is complete only on success.
 */
#include "reconciler/types/service_status.hpp"

namespace corvane::reconciler {

ServiceStatus ServiceStatus::from_process_info(const ProcessInfo& info, std::optional<std::uint16_t> port) {
  ServiceStatus status;
  status.state = ServiceState::Running;
  status.pid = info.pid;
  status.port = port;
  status.started_at = info.started_at;
  status.stdout_path = info.stdout_path;
  status.stderr_path = info.stderr_path;
  return status;
}

ServiceStatus ServiceStatus::from_marker(const InstanceMarker& marker) {
  ServiceStatus status;
  status.state = ServiceState::Running;
  if (marker.process) {
    status.pid = marker.process->pid;
    status.port = marker.process->port;
    // The static part fills in only a missing process port: none and 8080 give 8080, while 9000
    // and 8080 keep 9000.
    if (!status.port && marker.static_info) status.port = marker.static_info->port;
    status.started_at = marker.process->started_at;
    status.stdout_path = marker.process->stdout_path;
    status.stderr_path = marker.process->stderr_path;
  } else if (marker.static_info) {
    status.port = marker.static_info->port;
    // Without a process part the mount time serves as the start time, and pid and log paths stay
    // empty.
    status.started_at = marker.static_info->mounted_at;
  }
  status.health = marker.health;
  status.restart = marker.restart;
  return status;
}

WriteResult write_service_status(document::JsonWriter& out, const ServiceStatus& status) {
  out.begin_object();
  out.key("state");
  write_service_state(out, status.state);
  out.key("pid");
  status.pid ? out.unsigned_integer(*status.pid) : out.null();
  out.key("port");
  status.port ? out.unsigned_integer(*status.port) : out.null();
  out.key("started_at");
  if (auto written = write_optional_time(out, status.started_at); !written) return written;
  out.key("stopped_at");
  if (auto written = write_optional_time(out, status.stopped_at); !written) return written;
  out.key("error_message");
  status.error_message ? out.string(*status.error_message) : out.null();
  out.key("health");
  if (auto written = write_health_info(out, status.health); !written) return written;
  out.key("restart");
  if (auto written = write_restart_info(out, status.restart); !written) return written;
  if (status.stdout_path) {
    out.key("stdout_path");
    if (auto written = write_path(out, *status.stdout_path); !written) return written;
  }
  if (status.stderr_path) {
    out.key("stderr_path");
    if (auto written = write_path(out, *status.stderr_path); !written) return written;
  }
  out.end_object();
  return {};
}

}  // namespace corvane::reconciler
