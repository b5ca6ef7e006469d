/*
 * Describes reading, replacing and clearing the service overrides as three operations on one path,
 * told apart by their HTTP method. A small helper fills in what they share, then each adds its own
 * responses, body and schemas before it is moved into the caller's list.
 */
#include "api/openapi/override_operations.hpp"

#include "api/openapi/api_model_schemas.hpp"
#include "api/openapi/override_schemas.hpp"

namespace corvane::api::openapi {

namespace {

constexpr const char* overrides_path = "/api/services/overrides";

// Leaves parameters, request body, responses and schemas empty for the caller to fill in.
Operation override_operation(std::string method, std::string id, std::string summary) {
  Operation operation;
  operation.path = overrides_path;
  operation.method = std::move(method);
  operation.operation_id = std::move(id);
  operation.summary = std::move(summary);
  return operation;
}

}  // namespace

void add_override_operations(std::vector<Operation>& out) {
  Operation get = override_operation("get", "get_service_overrides", "Get current service overrides");
  get.responses = {
      {"200", json_response("Service overrides retrieved successfully", "ServiceOverrides")},
      {"404", json_response("No service overrides found", "ErrorResponse")},
      {"500", json_response("Internal server error", "ErrorResponse")},
  };
  append_with_references(service_overrides_schema, get.schemas);
  append_schema(error_response_schema, get.schemas);
  out.push_back(std::move(get));

  Operation set = override_operation("post", "set_service_overrides", "Set service overrides");
  set.request_body = json_request_body("ServiceOverrides");
  set.responses = {
      {"204", bodiless_response("Service overrides set successfully")},
      {"400", json_response("Invalid service overrides", "ErrorResponse")},
      {"500", json_response("Internal server error", "ErrorResponse")},
  };
  // Needed here for the request body: a successful set answers 204 and returns no overrides.
  append_with_references(service_overrides_schema, set.schemas);
  append_schema(error_response_schema, set.schemas);
  out.push_back(std::move(set));

  Operation clear = override_operation("delete", "clear_service_overrides", "Clear service overrides");
  clear.responses = {
      {"204", bodiless_response("Service overrides cleared successfully")},
      {"500", json_response("Internal server error", "ErrorResponse")},
  };
  // Clearing neither takes nor returns overrides, so ErrorResponse is the only schema its
  // responses name.
  append_schema(error_response_schema, clear.schemas);
  out.push_back(std::move(clear));
}

}  // namespace corvane::api::openapi
