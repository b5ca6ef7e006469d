/*
 * Builds the OpenAPI document of the HTTP API as one JSON value. The registered types fill the
 * component schemas first; then each tag's operations are collected, bring in their own schemas
 * and are placed under their path and method. Schemas and paths gather in maps ordered by name,
 * while the tags keep the order of their table. The document is put together last, because the
 * components are complete only after the operations have been walked.
 */
#include "api/openapi/api_doc.hpp"

#include <map>
#include <string>
#include <vector>

#include "api/openapi/api_model_schemas.hpp"
#include "api/openapi/health_check_schemas.hpp"
#include "api/openapi/health_info_schemas.hpp"
#include "api/openapi/health_operations.hpp"
#include "api/openapi/json_build.hpp"
#include "api/openapi/manifest_operations.hpp"
#include "api/openapi/manifest_schemas.hpp"
#include "api/openapi/orchestrator_operations.hpp"
#include "api/openapi/orchestrator_status_schemas.hpp"
#include "api/openapi/override_operations.hpp"
#include "api/openapi/override_schemas.hpp"
#include "api/openapi/restart_config_schemas.hpp"
#include "api/openapi/status_view_schemas.hpp"
#include "api/openapi/service_operations.hpp"

namespace corvane::api::openapi {

namespace {

// One group of operations. `add_operations` fills the vector it is given, and the tag's name is
// then stamped on each operation found there, so a new group needs one more row in the table
// below.
struct Tag {
  const char* name;
  const char* description;
  void (*add_operations)(std::vector<Operation>&);
};

// Also the order of the operations: each group is added under its tag.
constexpr Tag tags[] = {
    {"health", "Health check endpoints - liveness and readiness probes", add_health_operations},
    {"Manifest", "Manifest management operations - configure service definitions", add_manifest_operations},
    {"Service Overrides", "Service overrides management - device-specific overrides", add_override_operations},
    {"Service Control", "Service control operations - start, stop, restart, and monitor services",
     add_service_operations},
    {"Orchestrator", "Orchestrator control - manage the orchestrator process and data", add_orchestrator_operations},
};

// Registered by name, each bringing the schemas it refers to.
const SchemaType* const registered_types[] = {
    &error_response_schema,
    &log_entry_schema,
    &log_source_schema,
    &set_manifest_request_schema,
    &set_manifest_from_file_request_schema,
    &set_manifest_from_url_request_schema,
    &orchestrator_status_schema,
    &orchestrator_status_enum_schema,
    &reconciler_status_schema,
    &reconciler_status_enum_schema,
    &manifest_schema,
    &service_schema,
    &service_variant_schema,
    &health_check_config_schema,
    &resource_config_schema,
    &restart_config_schema,
    &service_instance_schema,
    &service_status_schema,
    &service_state_schema,
    &health_info_schema,
    &health_status_schema,
    &restart_info_schema,
    &service_overrides_schema,
    &service_override_schema,
    &merge_strategy_schema,
};

// Byte-ordered by name; a name that arrives again keeps its first schema.
using Components = std::map<std::string, Value>;

void add_components(std::vector<NamedSchema>& schemas, Components& components) {
  for (NamedSchema& named : schemas) {
    // The check comes before the schema is built, so a repeated name costs no second build. The
    // name is moved into the map, which leaves `schemas` spent for the caller.
    if (!components.contains(named.name)) components.emplace(std::move(named.name), named.schema());
  }
}

Value info() {
  return object({
      {"title", text("Corvane API")},
      {"description", text("Prevention-first service orchestrator API")},
      {"license", object({{"name", text("MIT")}})},
      {"version", text("0.1.0")},
  });
}

Value servers() {
  document::Array list;
  list.push_back(object({{"url", text("http://localhost:8080")}, {"description", text("Local development server")}}));
  list.push_back(object({{"url", text("http://0.0.0.0:8080")}, {"description", text("Local server (all interfaces)")}}));
  return Value::array(std::move(list));
}

// Moves the parameters, request body and responses out of `operation`, so each operation can be
// rendered once. Its path, method and schemas are left untouched for the caller.
Value operation_object(Operation& operation, const char* tag) {
  Value built = object({{"tags", texts({tag})}, {"summary", text(operation.summary)}});
  // An empty description is left out rather than written as "", and so are absent parameters and
  // an absent request body; `responses` is written even when it has no entries.
  if (!operation.description.empty()) put(built, "description", text(operation.description));
  put(built, "operationId", text(operation.operation_id));
  if (!operation.parameters.empty()) {
    document::Array parameters(std::make_move_iterator(operation.parameters.begin()),
                                      std::make_move_iterator(operation.parameters.end()));
    put(built, "parameters", Value::array(std::move(parameters)));
  }
  if (operation.request_body) put(built, "requestBody", std::move(*operation.request_body));
  Value responses = object({});
  for (auto& [status, response] : operation.responses) put(responses, status, std::move(response));
  put(built, "responses", std::move(responses));
  return built;
}

// Moves the values out and leaves the map with spent entries, so it must be the last use of that
// map. Entries are put in the map's own order.
template <typename Map>
Value object_of(Map& entries) {
  Value built = object({});
  for (auto& [key, value] : entries) put(built, key, std::move(value));
  return built;
}

}  // namespace

Value ApiDoc::openapi() {
  Components components;
  // The registered types go in before any operation's schemas, so on a clash of names the
  // registered one is kept.
  for (const SchemaType* type : registered_types) {
    std::vector<NamedSchema> schemas;
    append_with_references(*type, schemas);
    add_components(schemas, components);
  }

  std::map<std::string, Value> paths;  // byte order; operations on one path share its item
  document::Array tag_list;
  for (const Tag& tag : tags) {
    // A fresh vector for each tag: a shared one would render the earlier groups again, under the
    // wrong tag and with their parts already moved out.
    std::vector<Operation> operations;
    tag.add_operations(operations);
    for (Operation& operation : operations) {
      add_components(operation.schemas, components);
      // `try_emplace` hands back the item already there when the path is known. With a GET and
      // then a POST on one path, the first creates the empty item and the second adds its method
      // beside the first.
      auto [item, added] = paths.try_emplace(operation.path, object({}));
      // The method and the rendered operation may be evaluated in either order, which is harmless
      // because rendering does not touch `operation.method`.
      put(item->second, operation.method, operation_object(operation, tag.name));
    }
    // Added whether or not the group brought any operations, so each row of the table appears in
    // the document.
    tag_list.push_back(object({{"name", text(tag.name)}, {"description", text(tag.description)}}));
  }

  return object({
      {"openapi", text("3.1.0")},
      {"info", info()},
      {"servers", servers()},
      {"paths", object_of(paths)},
      {"components", object({{"schemas", object_of(components)}})},
      {"tags", Value::array(std::move(tag_list))},
  });
}

}  // namespace corvane::api::openapi
