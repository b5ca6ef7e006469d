#pragma once
// Reads a document that may be JSON or YAML: JSON first, and when that fails for any reason,
// the same text as YAML. Only the YAML reader's error is reported.

#include <string>
#include <string_view>

#include "error/result.hpp"
#include "document/json_reader.hpp"
#include "document/read_error.hpp"
#include "document/value.hpp"
#include "document/yaml_reader.hpp"

namespace corvane::document {

CorvaneError json_or_yaml_error(const document::ReadError& yaml_error);

// `read` turns a document Value into a document::ReadResult<T>; it must follow the value's own
// JSON or YAML rules (see typed_reader.hpp).
template <class Read>
auto parse_json_or_yaml(std::string_view text, Read&& read) -> Result<typename decltype(read(document::Value()))::value_type> {
  if (auto json = document::read_json(text)) {
    if (auto value = read(*json)) return std::move(*value);
  }
  auto yaml = document::read_yaml(text);
  if (!yaml) return fail(json_or_yaml_error(yaml.error()));
  auto value = read(*yaml);
  if (!value) return fail(json_or_yaml_error(value.error()));
  return std::move(*value);
}

}  // namespace corvane::document
