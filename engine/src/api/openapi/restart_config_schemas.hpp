#pragma once
// Component schemas of a service's restart policy.

#include "api/openapi/schema_type.hpp"

namespace corvane::api::openapi {

extern const SchemaType restart_config_schema;
extern const SchemaType restart_mode_schema;

}  // namespace corvane::api::openapi
