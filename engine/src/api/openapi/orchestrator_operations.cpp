/*
 * Describes the orchestrator's HTTP routes as Operation values and appends them to the caller's
 * list. The status route is written out singly because it alone returns a body on success; the
 * control routes differ only in their words, so one loop builds them from a table. Every operation
 * also carries the named schemas that its responses refer to. Responses name a schema by plain
 * text, which the compiler does not compare with the SchemaType constants, so the two must be
 * changed together.
 */
#include "api/openapi/orchestrator_operations.hpp"

#include "api/openapi/api_model_schemas.hpp"
#include "api/openapi/orchestrator_status_schemas.hpp"

namespace corvane::api::openapi {

namespace {

struct ControlRoute {
  const char* verb;  // the path's last segment
  const char* operation_id;
  const char* summary;
  const char* success;
  const char* failure;
  bool refused_while_running;  // the resets
};

// Row order is the order in which the operations reach the caller's list, after the status route.
constexpr ControlRoute control_routes[] = {
    {"start", "start_orchestrator", "Start the orchestrator reconciliation loop", "Orchestrator started successfully",
     "Failed to start orchestrator", false},
    {"stop", "stop_orchestrator", "Stop the orchestrator reconciliation loop", "Orchestrator stopped successfully",
     "Failed to stop orchestrator", false},
    {"restart", "restart_orchestrator", "Restart the orchestrator (stop then start)",
     "Orchestrator restarted successfully", "Failed to restart orchestrator", false},
    {"reset_database", "reset_database", "Reset database state (requires orchestrator to be stopped)",
     "Database reset successfully", "Failed to reset database", true},
    {"reset_cache", "reset_cache", "Reset cache directory (requires orchestrator to be stopped)",
     "Cache reset successfully", "Failed to reset cache", true},
    {"reset_data", "reset_data", "Reset entire data directory (requires orchestrator to be stopped)",
     "Data reset successfully", "Failed to reset data", true},
};

}  // namespace

void add_orchestrator_operations(std::vector<Operation>& out) {
  Operation status;
  status.path = "/api/orchestrator/status";
  status.method = "get";
  status.operation_id = "get_orchestrator_status";
  status.summary = "Get orchestrator status";
  status.responses = {
      {"200", json_response("Orchestrator status retrieved successfully", "OrchestratorStatus")},
      {"500", json_response("Internal server error", "ErrorResponse")},
  };
  // OrchestratorStatus refers to further components, so they are added along with it.
  append_with_references(orchestrator_status_schema, status.schemas);
  append_schema(error_response_schema, status.schemas);
  out.push_back(std::move(status));

  // The row "reset_cache" gives POST /api/orchestrator/reset_cache with 204, 409 and 500; the row
  // "start" gives 204 and 500 only.
  for (const ControlRoute& route : control_routes) {
    Operation operation;
    operation.path = std::string("/api/orchestrator/") + route.verb;
    operation.method = "post";
    operation.operation_id = route.operation_id;
    operation.summary = route.summary;
    operation.responses.emplace_back("204", bodiless_response(route.success));
    // Added between 204 and 500 because the responses stay in the order they are appended.
    if (route.refused_while_running) {
      operation.responses.emplace_back("409",
                                       json_response("Cannot reset while orchestrator is running", "ErrorResponse"));
    }
    operation.responses.emplace_back("500", json_response(route.failure, "ErrorResponse"));
    append_schema(error_response_schema, operation.schemas);
    out.push_back(std::move(operation));
  }
}

}  // namespace corvane::api::openapi
