#pragma once
// YAML reader on libyaml's event stream: exactly one document, YAML 1.2 core schema for plain scalars.

#include <cstddef>
#include <string_view>

#include "document/read_error.hpp"
#include "document/value.hpp"

namespace corvane::document {

struct YamlReadLimits {
  std::size_t max_depth = 128;               // collections nested deeper (aliases included) are refused
  std::size_t max_alias_expansion = 100000;  // values that aliases may copy in, in all
};

// Every scalar keeps its written text; plain scalars are typed by the core schema (null words,
// true/false, integers in decimal, 0x and 0o, floats with .inf and .nan), everything else is a string.
// Collections and scalars come back with Origin::Yaml.
ReadResult<Value> read_yaml(std::string_view text, YamlReadLimits limits = {});

}  // namespace corvane::document
