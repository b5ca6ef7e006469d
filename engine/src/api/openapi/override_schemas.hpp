#pragma once
// Component schemas of the user's per-service overrides.

#include "api/openapi/schema_type.hpp"

namespace corvane::api::openapi {

extern const SchemaType service_overrides_schema;
extern const SchemaType service_override_schema;
extern const SchemaType merge_strategy_schema;

}  // namespace corvane::api::openapi
