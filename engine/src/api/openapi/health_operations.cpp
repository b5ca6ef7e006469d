/*
 * Appends the descriptions of the two probe routes to the caller's list, liveness first. Each
 * operation is filled in field by field and then moved into the list. Both answer by status code
 * alone, so neither names a component schema or has to bring one along.
 */
#include "api/openapi/health_operations.hpp"

namespace corvane::api::openapi {

void add_health_operations(std::vector<Operation>& out) {
  Operation livez;
  livez.path = "/livez";
  livez.method = "get";
  livez.operation_id = "livez";
  livez.summary = "Liveness probe endpoint";
  // The empty parts become blank lines, which keep the paragraphs and the list apart in the
  // finished text.
  livez.description = lines({
      "Indicates whether the application is alive and running.",
      "This endpoint checks:",
      "1. Reconciliation task exists and hasn't finished",
      "2. Heartbeat is recent (loop is actively running, not hung/deadlocked)",
      "",
      "This detects \"zombie state\" where the process is alive but reconciliation",
      "is deadlocked/hung. If this endpoint fails, the container should be restarted.",
      "",
      "Returns:",
      "- 200 OK: Application is alive and reconciliation loop is healthy",
      "- 503 Service Unavailable: Application is not alive or loop is hung",
  });
  // Keyed by status code as a string. The two codes are the same for both probes, so only the path
  // and the description tell a reader which condition failed.
  livez.responses = {
      {"200", bodiless_response("Application is alive and reconciliation loop is healthy")},
      {"503", bodiless_response("Application is not alive or reconciliation loop is hung")},
  };
  out.push_back(std::move(livez));

  // A separate object, not a reuse of `livez`: that one has been moved from, and leftover fields
  // must not leak into this operation.
  Operation readyz;
  readyz.path = "/readyz";
  readyz.method = "get";
  readyz.operation_id = "readyz";
  readyz.summary = "Readiness probe endpoint";
  readyz.description = lines({
      "Indicates whether the application is ready to serve traffic.",
      "This endpoint should verify that all dependencies are available and",
      "the application can handle requests successfully.",
      "",
      "Returns:",
      "- 200 OK: Application is ready to serve traffic",
      "- 503 Service Unavailable: Application is not ready",
  });
  readyz.responses = {
      {"200", bodiless_response("Application is ready to serve traffic")},
      {"503", bodiless_response("Application is not ready")},
  };
  out.push_back(std::move(readyz));
}

}  // namespace corvane::api::openapi
