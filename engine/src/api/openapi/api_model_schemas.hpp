#pragma once
// Component schemas of the API's own bodies: the error body, the list wrapper and the manifest
// request models.

#include <string>

#include "api/openapi/schema_type.hpp"

namespace corvane::api::openapi {

extern const SchemaType error_response_schema;
// Documented only: POST /api/manifest takes the manifest itself, not this wrapper.
extern const SchemaType set_manifest_request_schema;
extern const SchemaType set_manifest_from_file_request_schema;
extern const SchemaType set_manifest_from_url_request_schema;

// The list body of `item` is its own component, "PaginatedResponse_" and the item's name.
std::string paginated_response_name(const SchemaType& item);
// Appends the list body of `item`, then `item` with the schemas it refers to.
void append_paginated_response(const SchemaType& item, std::vector<NamedSchema>& out);

}  // namespace corvane::api::openapi
