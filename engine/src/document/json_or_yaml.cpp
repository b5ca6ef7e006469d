/*
 * Turns a YAML read error into a manifest error, prefixing its text.
 */
#include "document/json_or_yaml.hpp"

namespace corvane::document {

CorvaneError json_or_yaml_error(const document::ReadError& yaml_error) {
  return CorvaneError::manifest("Failed to parse as JSON or YAML: " + yaml_error.to_string());
}

}  // namespace corvane::document
