#pragma once
// Component schemas of the manifest document and its service definitions.

#include "api/openapi/schema_type.hpp"

namespace corvane::api::openapi {

extern const SchemaType manifest_schema;
extern const SchemaType service_schema;
extern const SchemaType service_variant_schema;
extern const SchemaType service_config_schema;
extern const SchemaType resource_config_schema;

}  // namespace corvane::api::openapi
