#pragma once
// The engine's status report: whether it runs and since when, the host, the reconciler's report
// and the manifest refresh times.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "error/result.hpp"
#include "reconciler/types/reconciler_status.hpp"
#include "document/json_writer.hpp"
#include "base/utc_time.hpp"

namespace corvane::orchestrator::config {

enum class OrchestratorStatusEnum : std::uint8_t { Running, Stopped };

// "running" or "stopped".
std::string_view to_string(OrchestratorStatusEnum status);

struct HostInfo {
  std::string platform;
  std::string arch;
  std::string lan_ip;

  friend bool operator==(const HostInfo&, const HostInfo&) = default;
};

struct OrchestratorStatus {
  OrchestratorStatusEnum status = OrchestratorStatusEnum::Stopped;
  std::string version;
  base::UtcTime started_at;
  HostInfo host;
  reconciler::ReconcilerStatus reconciler;
  bool manifest_refresh_enabled = false;
  std::optional<base::UtcTime> last_manifest_refresh_at;
  std::optional<base::UtcTime> next_manifest_refresh_at;

  friend bool operator==(const OrchestratorStatus&, const OrchestratorStatus&) = default;
};

// All eight keys in field order, absent times as null. Fails only on a time the writer refuses.
reconciler::WriteResult write_orchestrator_status(document::JsonWriter& out, const OrchestratorStatus& status);
Result<std::string> to_json(const OrchestratorStatus& status);

}  // namespace corvane::orchestrator::config
