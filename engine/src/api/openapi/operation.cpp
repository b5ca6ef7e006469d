/*
 * Builds the parts of an operation's description: responses, request bodies and parameters. Bodies
 * hold a reference to a named schema, never the schema itself, so the operation using them has to
 * append that schema too.
 */
#include "api/openapi/operation.hpp"

#include "api/openapi/schema_forms.hpp"

namespace corvane::api::openapi {

namespace {

Value json_content(std::string_view schema_name) {
  return object({{"application/json", object({{"schema", reference(schema_name)}})}});
}

Value parameter(std::string_view name, std::string_view in, std::string_view description, bool required,
                Value schema) {
  return object({
      {"name", text(name)},
      {"in", text(in)},
      {"description", text(description)},
      {"required", Value::boolean(required)},
      {"schema", std::move(schema)},
  });
}

}  // namespace

Value json_response(std::string_view description, std::string_view schema_name) {
  return object({{"description", text(description)}, {"content", json_content(schema_name)}});
}

// Has no "content" member, which in OpenAPI means that the response carries no body; the
// description is mandatory.
Value bodiless_response(std::string_view description) { return object({{"description", text(description)}}); }

Value json_request_body(std::string_view schema_name) {
  // Stated explicitly because OpenAPI treats a request body as optional by default.
  return object({{"content", json_content(schema_name)}, {"required", Value::boolean(true)}});
}

Value path_parameter(std::string_view name, std::string_view description) {
  // OpenAPI demands that a path parameter be required, so callers get no choice.
  return parameter(name, "path", description, true, string_schema());
}

Value count_query_parameter(std::string_view name, std::string_view description) {
  // Optional in two ways: the parameter may be left out, and its schema also admits null.
  return parameter(name, "query", description, false, nullable(count_schema()));
}

}  // namespace corvane::api::openapi
