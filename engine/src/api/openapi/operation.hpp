#pragma once
// One documented operation as its endpoint describes it, and the pieces operations are made of.
// The document builder gives it its tag and places it in its path item.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/openapi/json_build.hpp"
#include "api/openapi/schema_type.hpp"

namespace corvane::api::openapi {

struct Operation {
  std::string path;    // parameters written "{name}"
  std::string method;  // lower case, as a path item's key
  std::string operation_id;
  std::string summary;
  std::string description;  // empty: none
  std::vector<Value> parameters;
  std::optional<Value> request_body;
  std::vector<std::pair<std::string, Value>> responses;  // status code, response; in documented order
  // The named schemas the operation's bodies refer to.
  std::vector<NamedSchema> schemas;
};

// A response whose content is "application/json" with a reference to `schema_name`.
Value json_response(std::string_view description, std::string_view schema_name);
Value bodiless_response(std::string_view description);
// A required, "application/json" request body referring to `schema_name`.
Value json_request_body(std::string_view schema_name);
// The path parameter `name`, a string.
Value path_parameter(std::string_view name, std::string_view description);
// An optional query parameter holding an unsigned count.
Value count_query_parameter(std::string_view name, std::string_view description);

}  // namespace corvane::api::openapi
