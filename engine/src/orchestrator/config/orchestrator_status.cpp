/*
 * Writes the status report as one JSON object, handing times and the nested reconciler report to
 * the reconciler's own writers. Their failures end the writing at once, and to_json turns such a
 * failure into a serialization error.
 */
#include "orchestrator/config/orchestrator_status.hpp"

#include <fmt/format.h>

namespace corvane::orchestrator::config {

std::string_view to_string(OrchestratorStatusEnum status) {
  // A value other than Running reads as "stopped".
  return status == OrchestratorStatusEnum::Running ? "running" : "stopped";
}

reconciler::WriteResult write_orchestrator_status(document::JsonWriter& out, const OrchestratorStatus& status) {
  out.begin_object();
  out.key("status").string(to_string(status.status));
  out.key("version").string(status.version);
  out.key("started_at");
  // An early return here leaves the object open, so after a failure the caller must not use what
  // the writer holds.
  if (auto written = reconciler::write_time(out, status.started_at); !written) return written;
  out.key("host").begin_object();
  out.key("platform").string(status.host.platform);
  out.key("arch").string(status.host.arch);
  out.key("lan_ip").string(status.host.lan_ip);
  out.end_object();
  // The key comes first and the helper then writes its value; nothing may be written between the
  // two.
  out.key("reconciler");
  if (auto written = reconciler::write_reconciler_status(out, status.reconciler); !written) return written;
  out.key("manifest_refresh_enabled").boolean(status.manifest_refresh_enabled);
  out.key("last_manifest_refresh_at");
  if (auto written = reconciler::write_optional_time(out, status.last_manifest_refresh_at); !written) return written;
  out.key("next_manifest_refresh_at");
  if (auto written = reconciler::write_optional_time(out, status.next_manifest_refresh_at); !written) return written;
  out.end_object();
  return {};
}

Result<std::string> to_json(const OrchestratorStatus& status) {
  document::JsonWriter out;
  if (auto written = write_orchestrator_status(out, status); !written) {
    return fail(CorvaneError::serialization(fmt::format("Failed to write orchestrator status: {}", written.error())));
  }
  // Reached only after the outer object was closed, so a partial report is not returned.
  return out.take();
}

}  // namespace corvane::orchestrator::config
