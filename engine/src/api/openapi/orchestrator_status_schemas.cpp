/*
 * Builds the schemas of the orchestrator's status report and of the parts that only it refers to,
 * and ties each builder to its component name. The report mentions its parts by name through
 * reference(), while a separate function lists the schemas behind those names. A part added to one
 * has to be added to the other, or the document would hold a reference without a target.
 */
#include "api/openapi/orchestrator_status_schemas.hpp"

#include "api/openapi/schema_forms.hpp"
#include "api/openapi/status_view_schemas.hpp"

namespace corvane::api::openapi {

namespace {

Value orchestrator_status() {
  return object_schema(
      {
          {"status", reference("OrchestratorStatusEnum"), true},
          {"version", string_schema(), true},
          {"started_at", date_time_schema(), true},
          {"host", reference("HostInfo"), true},
          {"reconciler", reference("ReconcilerStatus"), true},
          {"manifest_refresh_enabled", boolean_schema(), true},
          {"last_manifest_refresh_at", nullable(date_time_schema())},
          {"next_manifest_refresh_at", nullable(date_time_schema())},
      },
      "Orchestrator status information");
}

// The enum and the host schema refer to nothing and go in alone; ReconcilerStatus brings its own
// enum.
void orchestrator_status_references(std::vector<NamedSchema>& out) {
  append_schema(orchestrator_status_enum_schema, out);
  append_schema(host_info_schema, out);
  append_with_references(reconciler_status_schema, out);
}

Value orchestrator_status_enum() { return enumeration({"running", "stopped"}, "Orchestrator status enum"); }

Value host_info() {
  return object_schema(
      {
          {"platform", string_schema(), true},
          {"arch", string_schema(), true},
          {"lan_ip", string_schema(), true},
      },
      "Host information");
}

}  // namespace

const SchemaType orchestrator_status_schema{"OrchestratorStatus", orchestrator_status, orchestrator_status_references};
const SchemaType orchestrator_status_enum_schema{"OrchestratorStatusEnum", orchestrator_status_enum, refers_to_nothing};
const SchemaType host_info_schema{"HostInfo", host_info, refers_to_nothing};

}  // namespace corvane::api::openapi
