/*
 * Builds the component schemas for the error body, the manifest request bodies and the list
 * wrapper. Each constant ties a component name to the function that builds its value and the one
 * that appends the schemas that value refers to. The list wrapper has no constant, because its
 * name and content depend on the item it lists.
 */
#include "api/openapi/api_model_schemas.hpp"

#include "api/openapi/manifest_schemas.hpp"
#include "api/openapi/schema_forms.hpp"

namespace corvane::api::openapi {

namespace {

Value error_response() {
  return object_schema(
      {
          {"error", described(string_schema(), "Error message"), true},
          {"details", described(nullable(string_schema()), "Optional error details")},
      },
      "Standard error response");
}

Value set_manifest_request() {
  return object_schema({{"manifest", reference("Manifest", "Manifest in JSON format"), true}},
                       "Request body for setting manifest from JSON");
}

// The wrapper points at Manifest by name only, so Manifest and what it refers to have to travel
// with it, or the reference would lead nowhere.
void set_manifest_request_references(std::vector<NamedSchema>& out) {
  append_with_references(manifest_schema, out);
}

Value set_manifest_from_file_request() {
  return object_schema({{"path", described(string_schema(), "File path to load manifest from"), true}},
                       "Request body for setting manifest from file");
}

Value set_manifest_from_url_request() {
  return object_schema({{"url", described(string_schema(), "URL to fetch manifest from"), true}},
                       "Request body for setting manifest from URL");
}

// Uses only the item's name: the elements are a reference, and the item's own schema has to be
// appended separately.
Value paginated_response(const SchemaType& item) {
  return object_schema(
      {
          {"data", described(array_of(reference(item.name)), "The actual data"), true},
          {"total", described(count_schema(), "Total number of items available"), true},
      },
      "Paginated response wrapper");
}

}  // namespace

const SchemaType error_response_schema{"ErrorResponse", error_response, refers_to_nothing};
const SchemaType set_manifest_request_schema{"SetManifestRequest", set_manifest_request,
                                             set_manifest_request_references};
const SchemaType set_manifest_from_file_request_schema{"SetManifestFromFileRequest", set_manifest_from_file_request,
                                                       refers_to_nothing};
const SchemaType set_manifest_from_url_request_schema{"SetManifestFromUrlRequest", set_manifest_from_url_request,
                                                      refers_to_nothing};

// For the Manifest item this gives "PaginatedResponse_Manifest". Responses take the name from here
// as well, so reference and component cannot drift apart.
std::string paginated_response_name(const SchemaType& item) {
  return "PaginatedResponse_" + std::string(item.name);
}

void append_paginated_response(const SchemaType& item, std::vector<NamedSchema>& out) {
  // The entry carries the address of `item` for the builder to use, so `item` has to outlive
  // `out`; the namespace-scope constants do.
  out.push_back({paginated_response_name(item), paginated_response, &item});
  append_with_references(item, out);
}

}  // namespace corvane::api::openapi
