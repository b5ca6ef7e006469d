/*
 * Describes the service routes: listing, lookup, the start, stop and restart controls, the health
 * check and the logs. One helper fills in the fields that every operation has, and a second builds
 * the three controls, which differ only in their wording. Each operation is completed, with its
 * parameters, responses and the schemas they name, and then moved into the caller's list, so the
 * order of the blocks is the order of the operations there.
 */
#include "api/openapi/service_operations.hpp"

#include "api/openapi/api_model_schemas.hpp"
#include "api/openapi/health_info_schemas.hpp"
#include "api/openapi/status_view_schemas.hpp"

namespace corvane::api::openapi {

namespace {

// Parameters, responses and schemas start empty; the caller adds them.
Operation service_operation(std::string path, std::string method, std::string id, std::string summary) {
  Operation operation;
  operation.path = std::move(path);
  operation.method = std::move(method);
  operation.operation_id = std::move(id);
  operation.summary = std::move(summary);
  return operation;
}

// Both forms are spelled out because the participle can't be made by adding "ed": "stop" needs
// "stopped".
struct ControlWords {
  const char* action;       // start
  const char* participle;   // started
};

// For {"stop", "stopped"} this gives POST /api/services/{name}/stop with the id "stop_service",
// the summary "Stop a service" and a 422 reading "Service cannot be stopped".
Operation control_operation(const ControlWords& words) {
  const std::string action = words.action;
  std::string capitalised = action;
  // Shifts the first letter from lower to upper case, so 's' (115) becomes 115 - 97 + 65 = 83,
  // 'S'. The action must be non-empty and begin with a letter from a to z.
  capitalised[0] = static_cast<char>(capitalised[0] - 'a' + 'A');
  Operation operation = service_operation("/api/services/{name}/" + action, "post", action + "_service",
                                          capitalised + " a service");
  // The parameter's name has to equal the placeholder "{name}" in the path, since OpenAPI matches
  // the two by name.
  operation.parameters.push_back(path_parameter("name", "Service name to " + action));
  const std::string participle = words.participle;
  operation.responses = {
      {"204", bodiless_response("Service " + participle + " successfully")},
      {"404", json_response("Service not found", "ErrorResponse")},
      {"409", json_response("Service state conflict", "ErrorResponse")},
      {"422", json_response("Service cannot be " + participle, "ErrorResponse")},
      {"500", json_response("Internal server error", "ErrorResponse")},
  };
  // The 204 has no body, so the error responses are the only ones that name a schema.
  append_schema(error_response_schema, operation.schemas);
  return operation;
}

}  // namespace

void add_service_operations(std::vector<Operation>& out) {
  Operation list =
      service_operation("/api/services", "get", "list_services", "List all services with pagination support");
  // Both query parameters are optional, so a plain GET of the path is a valid request.
  list.parameters.push_back(count_query_parameter("limit", "Number of items to return (limit)"));
  list.parameters.push_back(count_query_parameter("offset", "Number of items to skip (offset)"));
  list.responses = {
      {"200", json_response("List of services", paginated_response_name(service_instance_schema))},
      {"500", json_response("Internal server error", "ErrorResponse")},
  };
  // The page's name in the 200 response and the schemas added here come from the same item type,
  // service_instance_schema; change both together.
  append_paginated_response(service_instance_schema, list.schemas);
  append_schema(error_response_schema, list.schemas);
  out.push_back(std::move(list));

  Operation get = service_operation("/api/services/{name}", "get", "get_service", "Get a specific service by name");
  get.parameters.push_back(path_parameter("name", "Service name"));
  get.responses = {
      {"200", json_response("Service details", "ServiceInstance")},
      {"404", json_response("Service not found", "ErrorResponse")},
      {"500", json_response("Internal server error", "ErrorResponse")},
  };
  // A single service is returned as a bare ServiceInstance, not wrapped in a page as in the
  // listing.
  append_with_references(service_instance_schema, get.schemas);
  append_schema(error_response_schema, get.schemas);
  out.push_back(std::move(get));

  out.push_back(control_operation({"start", "started"}));
  out.push_back(control_operation({"stop", "stopped"}));
  out.push_back(control_operation({"restart", "restarted"}));

  // Unlike the controls, this POST answers 200 with a body, so it isn't built by control_operation
  // and has to bring the HealthInfo schema.
  Operation health = service_operation("/api/services/{name}/healthcheck", "post", "check_service_health",
                                       "Check service health");
  health.parameters.push_back(path_parameter("name", "Service name to check"));
  health.responses = {
      {"200", json_response("Health check completed", "HealthInfo")},
      {"404", json_response("Service not found", "ErrorResponse")},
      {"422", json_response("Service is not running or health check failed", "ErrorResponse")},
      {"500", json_response("Internal server error", "ErrorResponse")},
  };
  append_with_references(health_info_schema, health.schemas);
  append_schema(error_response_schema, health.schemas);
  out.push_back(std::move(health));

  Operation logs =
      service_operation("/api/services/{name}/logs", "get", "list_service_logs", "List service logs");
  logs.parameters.push_back(path_parameter("name", "Service name"));
  logs.parameters.push_back(count_query_parameter("lines", "Number of log lines to return"));
  logs.responses = {
      {"200", json_response("Service logs retrieved", paginated_response_name(log_entry_schema))},
      {"404", json_response("Service not found", "ErrorResponse")},
      {"500", json_response("Internal server error", "ErrorResponse")},
  };
  // As with the listing, the item type here must be the one that names the page in the 200
  // response.
  append_paginated_response(log_entry_schema, logs.schemas);
  append_schema(error_response_schema, logs.schemas);
  out.push_back(std::move(logs));
}

}  // namespace corvane::api::openapi
