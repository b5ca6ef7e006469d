/*
 * Builds the schemas for what the API reports at run time: service instances with their status,
 * the reconciler's status and log entries. Every schema that refers to others has a companion
 * function that appends them, and following these from ServiceInstance or ReconcilerStatus
 * collects the components they depend on. A reference added to a builder needs a matching line in
 * its companion. The same component may be appended more than once, as the document keeps only the
 * first of each name.
 */
#include "api/openapi/status_view_schemas.hpp"

#include "api/openapi/health_info_schemas.hpp"
#include "api/openapi/manifest_schemas.hpp"
#include "api/openapi/schema_forms.hpp"

namespace corvane::api::openapi {

namespace {

// The service's own fields and "status" sit side by side in one JSON object: allOf joins the
// Service reference with a small object holding only "status". Wrapping the service in a property
// of its own would describe a different shape.
Value service_instance() {
  Value status = object_schema({{"status", reference("ServiceStatus", "The current status of the service"), true}});
  return all_of_schemas(reference("Service", "The service configuration from the manifest"), std::move(status),
                "Represents a service instance with its configuration and current status");
}

// ServiceStatus in turn brings ServiceState, HealthInfo and RestartInfo, so they needn't be listed
// here.
void service_instance_references(std::vector<NamedSchema>& out) {
  append_with_references(service_schema, out);
  append_with_references(service_status_schema, out);
}

// Only "state", "health" and "restart" are required; the other properties may be missing or null.
// described() goes around nullable() so that the description is written after the widened type.
Value service_status() {
  return object_schema(
      {
          {"state", reference("ServiceState", "Current state of the service"), true},
          {"pid", described(nullable(unsigned_schema()), "Process ID if the service is running (for binary services)")},
          {"port", described(nullable(unsigned_schema()), "Port the service is listening on")},
          {"started_at", described(nullable(date_time_schema()), "When the service was started")},
          {"stopped_at", described(nullable(date_time_schema()), "When the service was stopped")},
          {"error_message", described(nullable(string_schema()), "Error message if the service failed")},
          {"health", reference("HealthInfo", "Health check information"), true},
          {"restart", reference("RestartInfo", "Restart policy information"), true},
          {"stdout_path", described(nullable(string_schema()), "Path to stdout log file")},
          {"stderr_path", described(nullable(string_schema()), "Path to stderr log file")},
      },
      "Contains the runtime status information for a service");
}

// HealthInfo is added with its references; the state and restart schemas refer to nothing, so the
// plain form is enough for them.
void service_status_references(std::vector<NamedSchema>& out) {
  append_schema(service_state_schema, out);
  append_with_references(health_info_schema, out);
  append_schema(restart_info_schema, out);
}

// These words are capitalised, unlike those of the other enumerations here. JSON Schema compares
// enum values exactly, so "running" would not match "Running".
Value service_state() {
  return enumeration({"Stopped", "Downloading", "Starting", "Running", "Stopping", "Failed"},
                     "Represents the current state of a service");
}

// The two counters are always present, whereas the timestamps may be missing or null, for instance
// when no restart has taken place.
Value restart_info() {
  return object_schema(
      {
          {"count", described(unsigned_schema(), "Number of restarts performed"), true},
          {"last_restart", described(nullable(date_time_schema()), "Timestamp of the last restart")},
          {"next_eligible", described(nullable(date_time_schema()), "When the service is eligible for the next restart")},
          {"consecutive_failures",
           described(unsigned_schema(), "Number of consecutive failures (H8: for exponential backoff)"), true},
      },
      "Contains restart policy state and history");
}

// The totals use count_schema, an integer with minimum 0 and no format, where the restart counters
// above carry int32. They don't pair off with the words of ServiceState: "initializing" and
// "not_supported" have no state there, and "Stopping" has no total.
Value reconciler_status() {
  return object_schema(
      {
          {"status", reference("ReconcilerStatusEnum"), true},
          {"manifest_version", nullable(string_schema())},
          {"last_reconciliation_at", nullable(date_time_schema())},
          {"next_reconciliation_at", nullable(date_time_schema())},
          {"services_total", count_schema(), true},
          {"services_running", count_schema(), true},
          {"services_stopped", count_schema(), true},
          {"services_failed", count_schema(), true},
          {"services_starting", count_schema(), true},
          {"services_downloading", count_schema(), true},
          {"services_initializing", count_schema(), true},
          {"services_not_supported", count_schema(), true},
      },
      "Status of the reconciler itself");
}

void reconciler_status_references(std::vector<NamedSchema>& out) {
  append_schema(reconciler_status_enum_schema, out);
}

Value reconciler_status_enum() { return enumeration({"running", "stopped"}, "Reconciler status enum"); }

// All four properties are required. "level" is an open string that admits any text, while "source"
// is limited to the words of LogSource.
Value log_entry() {
  return object_schema(
      {
          {"timestamp", date_time_schema(), true},
          {"level", string_schema(), true},
          {"message", string_schema(), true},
          {"source", reference("LogSource"), true},
      },
      "Log entry from a service");
}

void log_entry_references(std::vector<NamedSchema>& out) { append_schema(log_source_schema, out); }

Value log_source() { return enumeration({"stdout", "stderr", "system"}, "Source of log entry"); }

}  // namespace

// The builders above are local to this file, so other code reaches them through these constants.
// The name given here must equal the text used in reference() and json_response(), because a
// "$ref" finds its component by that name. Entries made by append_schema point at these objects,
// which live as long as the program.
const SchemaType service_instance_schema{"ServiceInstance", service_instance, service_instance_references};
const SchemaType service_status_schema{"ServiceStatus", service_status, service_status_references};
const SchemaType service_state_schema{"ServiceState", service_state, refers_to_nothing};
const SchemaType restart_info_schema{"RestartInfo", restart_info, refers_to_nothing};
const SchemaType reconciler_status_schema{"ReconcilerStatus", reconciler_status, reconciler_status_references};
const SchemaType reconciler_status_enum_schema{"ReconcilerStatusEnum", reconciler_status_enum, refers_to_nothing};
const SchemaType log_entry_schema{"LogEntry", log_entry, log_entry_references};
const SchemaType log_source_schema{"LogSource", log_source, refers_to_nothing};

}  // namespace corvane::api::openapi
