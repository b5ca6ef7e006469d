#pragma once
// The runtime status of one service instance as the API returns it, built from its instance record
// or from a child process that was just spawned.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "reconciler/types/health_info.hpp"
#include "reconciler/types/instance_marker.hpp"
#include "reconciler/types/process_info.hpp"
#include "reconciler/types/record_json.hpp"
#include "reconciler/types/restart_info.hpp"
#include "reconciler/types/service_state.hpp"
#include "document/json_writer.hpp"
#include "base/utc_time.hpp"

namespace corvane::reconciler {

struct ServiceStatus {
  ServiceState state = ServiceState::Stopped;
  std::optional<std::uint32_t> pid;
  std::optional<std::uint16_t> port;
  std::optional<base::UtcTime> started_at;
  std::optional<base::UtcTime> stopped_at;
  std::optional<std::string> error_message;
  HealthInfo health;
  RestartInfo restart;
  std::optional<std::filesystem::path> stdout_path;
  std::optional<std::filesystem::path> stderr_path;

  // Running, with the process's pid, start time and log paths, and `port` as given (the process's
  // own port is not consulted); fresh health and restart records.
  static ServiceStatus from_process_info(const ProcessInfo& info, std::optional<std::uint16_t> port);
  // Running, from whichever parts the record has (the process part first), whatever its health.
  static ServiceStatus from_marker(const InstanceMarker& marker);

  friend bool operator==(const ServiceStatus&, const ServiceStatus&) = default;
};

// The optional values up to error_message are written as null when absent; the log paths are left
// out when absent. Fails only on a path that is not valid UTF-8 or a time it cannot represent.
WriteResult write_service_status(document::JsonWriter& out, const ServiceStatus& status);

}  // namespace corvane::reconciler
