#pragma once
// Component schemas of an instance's health record.

#include "api/openapi/schema_type.hpp"

namespace corvane::api::openapi {

extern const SchemaType health_info_schema;
extern const SchemaType health_status_schema;

}  // namespace corvane::api::openapi
