/*
 * Builds the schemas for runtime overrides: a map from service name to override, the override
 * itself, and the strategy words it uses. The builders are private to this file and are reached
 * through the SchemaType constants at its end.
 */
#include "api/openapi/override_schemas.hpp"

#include "api/openapi/schema_forms.hpp"

namespace corvane::api::openapi {

namespace {

Value service_overrides() {
  // Keys are service names; no propertyNames, unlike the maps inside the manifest.
  Value schema = object({{"type", text("object")}});
  // This description belongs to the value of one entry, the one added below to the whole map. It
  // is added last so that "description" stays the final key.
  put(schema, "additionalProperties", reference("ServiceOverride", "Per-service configuration overrides"));
  return described(std::move(schema), "Service-specific runtime overrides (device-specific overrides)");
}

// No property is marked required, so the schema has no "required" list and an empty object
// satisfies it.
Value service_override() {
  return object_schema(
      {
          {"env", described(map_to(string_schema()), "Environment variables to merge or replace")},
          {"env_merge_strategy", reference("MergeStrategy", "Environment merge strategy (merge or replace)")},
          {"args", described(array_of(string_schema()), "Command-line arguments to append or replace")},
          {"args_merge_strategy", reference("MergeStrategy", "Arguments merge strategy (append or replace)")},
      },
      "Service override configuration");
}

// One pair per field that refers to it; the document keeps a single component.
void service_override_references(std::vector<NamedSchema>& out) {
  append_schema(merge_strategy_schema, out);
  append_schema(merge_strategy_schema, out);
}

Value merge_strategy() {
  return enumeration({"merge", "replace"}, "Merge strategy for environment variables and arguments");
}

}  // namespace

const SchemaType service_overrides_schema{"ServiceOverrides", service_overrides, refers_to_nothing};
const SchemaType service_override_schema{"ServiceOverride", service_override, service_override_references};
const SchemaType merge_strategy_schema{"MergeStrategy", merge_strategy, refers_to_nothing};

}  // namespace corvane::api::openapi
