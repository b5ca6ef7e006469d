#pragma once
// Component schemas of the orchestrator's status report.

#include "api/openapi/schema_type.hpp"

namespace corvane::api::openapi {

extern const SchemaType orchestrator_status_schema;
extern const SchemaType orchestrator_status_enum_schema;
extern const SchemaType host_info_schema;

}  // namespace corvane::api::openapi
