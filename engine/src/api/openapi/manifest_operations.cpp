/*
 * Appends the descriptions of the manifest routes to the caller's list. A shared helper starts
 * each operation with its identity and the schemas they have in common; the caller then adds
 * request body, responses and further schemas before moving the operation into the list. Bodies
 * refer to schemas by name, so each name used has to be matched by a schema appended to the same
 * operation.
 */
#include "api/openapi/manifest_operations.hpp"

#include "api/openapi/api_model_schemas.hpp"
#include "api/openapi/manifest_schemas.hpp"

namespace corvane::api::openapi {

namespace {

// Leaves the request body and the responses to the caller. A route that takes no body simply never
// sets one.
Operation manifest_operation(std::string path, std::string method, std::string id, std::string summary) {
  Operation operation;
  operation.path = std::move(path);
  operation.method = std::move(method);
  operation.operation_id = std::move(id);
  operation.summary = std::move(summary);
  // Each route here answers with a manifest, or a list of them, and with the error body on
  // failure, so both are appended up front, along with what Manifest refers to.
  append_with_references(manifest_schema, operation.schemas);
  append_schema(error_response_schema, operation.schemas);
  return operation;
}

}  // namespace

void add_manifest_operations(std::vector<Operation>& out) {
  Operation get = manifest_operation("/api/manifest", "get", "get_manifest",
                                     "Get the resolved manifest for current platform");
  get.responses = {
      {"200", json_response("Current resolved manifest", "Manifest")},
      {"404", json_response("No manifest available", "ErrorResponse")},
      {"500", json_response("Internal server error", "ErrorResponse")},
  };
  out.push_back(std::move(get));

  Operation set = manifest_operation("/api/manifest", "post", "set_manifest", "Set manifest from JSON payload");
  // Names Manifest directly, which the helper has already appended, so no further schema is
  // needed. The wrapper SetManifestRequest is not used here.
  set.request_body = json_request_body("Manifest");
  set.responses = {
      {"200", json_response("Manifest updated successfully", "Manifest")},
      {"400", json_response("Invalid manifest format or validation failed", "ErrorResponse")},
  };
  out.push_back(std::move(set));

  Operation history =
      manifest_operation("/api/manifest/history", "get", "list_manifests", "List all manifests in history");
  // The 200 body is the list wrapper, whose name comes from the same function that names the
  // component. This gives "PaginatedResponse_Manifest", with the manifests under "data" and their
  // number under "total".
  history.responses = {
      {"200", json_response("List of manifests", paginated_response_name(manifest_schema))},
      {"500", json_response("Internal server error", "ErrorResponse")},
  };
  // Without this call the wrapper's name would have no schema behind it. It also appends Manifest
  // and its references again, although the helper has done so already.
  append_paginated_response(manifest_schema, history.schemas);
  out.push_back(std::move(history));

  Operation from_file = manifest_operation("/api/manifest/file", "post", "set_manifest_from_file",
                                           "Load manifest from a file path");
  from_file.request_body = json_request_body("SetManifestFromFileRequest");
  from_file.responses = {
      {"200", json_response("Manifest loaded successfully from file", "Manifest")},
      {"400", json_response("File not found or invalid manifest", "ErrorResponse")},
  };
  // The name in the request body above is a plain string, so nothing ties it to this constant at
  // compile time; renaming the component means changing both places.
  append_schema(set_manifest_from_file_request_schema, from_file.schemas);
  out.push_back(std::move(from_file));

  Operation from_url =
      manifest_operation("/api/manifest/url", "post", "set_manifest_from_url", "Load manifest from a URL");
  from_url.request_body = json_request_body("SetManifestFromUrlRequest");
  from_url.responses = {
      {"200", json_response("Manifest loaded successfully from URL", "Manifest")},
      {"400", json_response("Failed to fetch URL or invalid manifest", "ErrorResponse")},
  };
  // Has to come before the move below, because the operation takes its schema list with it.
  append_schema(set_manifest_from_url_request_schema, from_url.schemas);
  out.push_back(std::move(from_url));

  // Has no request body: the client does not name the source to load again. A missing source is
  // reported as a 500 with the error body.
  Operation refresh = manifest_operation("/api/manifest/refresh", "post", "refresh_manifest",
                                         "Refresh manifest from its original source (file or URL)");
  refresh.responses = {
      {"200", json_response("Manifest refreshed successfully", "Manifest")},
      {"500", json_response("Failed to refresh manifest or no source configured", "ErrorResponse")},
  };
  out.push_back(std::move(refresh));
}

}  // namespace corvane::api::openapi
