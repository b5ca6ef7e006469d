#pragma once
// Component schemas of a service's health-check settings.

#include "api/openapi/schema_type.hpp"

namespace corvane::api::openapi {

extern const SchemaType health_check_config_schema;
extern const SchemaType health_check_method_schema;

}  // namespace corvane::api::openapi
