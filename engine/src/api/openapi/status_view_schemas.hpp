#pragma once
// Component schemas of the read-side views: service instances and their status, the reconciler's
// status and log entries.

#include "api/openapi/schema_type.hpp"

namespace corvane::api::openapi {

extern const SchemaType service_instance_schema;
extern const SchemaType service_status_schema;
extern const SchemaType service_state_schema;
extern const SchemaType restart_info_schema;
extern const SchemaType reconciler_status_schema;
extern const SchemaType reconciler_status_enum_schema;
extern const SchemaType log_entry_schema;
extern const SchemaType log_source_schema;

}  // namespace corvane::api::openapi
