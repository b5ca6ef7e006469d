/*
 * Describes the health record of an instance as two components. HealthInfo joins check counters
 * and times with a reference to HealthStatus, so a record such as {"status": "healthy",
 * "consecutive_failures": 0} is one flat object.
 */
#include "api/openapi/health_info_schemas.hpp"

#include "api/openapi/schema_forms.hpp"

namespace corvane::api::openapi {

namespace {

Value health_info() {
  // Only the failure count is required; both times may be absent or null.
  Value counters = object_schema({
      {"consecutive_failures", described(unsigned_schema(), "Number of consecutive failed health checks"), true},
      {"last_check", described(nullable(date_time_schema()), "Timestamp of the last health check")},
      {"next_check", described(nullable(date_time_schema()), "When the next health check should be performed")},
  });
  return all_of_schemas(reference("HealthStatus", "Current health status"), std::move(counters),
                "Contains health check state and history");
}

void health_info_references(std::vector<NamedSchema>& out) { append_schema(health_status_schema, out); }

// The verdict is flattened into HealthInfo as "status" and, when unhealthy, "status_reason"; an
// unknown verdict may say why nothing could be checked.
Value health_status() {
  // Exactly one variant may match, and the differing "status" values ensure that. {"status":
  // "unhealthy"} matches none, because that variant requires "status_reason"; with "unknown" the
  // reason may be left out.
  return one_of(
      {
          tagged_variant({{"status_reason", string_schema(), false}}, "status", "unknown", {}),
          tagged_variant({}, "status", "healthy", {}),
          tagged_variant({{"status_reason", string_schema(), true}}, "status", "unhealthy", {}),
      },
      "Represents the health status of a service");
}

}  // namespace

const SchemaType health_info_schema{"HealthInfo", health_info, health_info_references};
const SchemaType health_status_schema{"HealthStatus", health_status, refers_to_nothing};

}  // namespace corvane::api::openapi
