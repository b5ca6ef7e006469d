#pragma once
// Strict JSON reader (RFC 8259): exactly one value with only white space around it.

#include <cstddef>
#include <string_view>

#include "document/read_error.hpp"
#include "document/value.hpp"

namespace corvane::document {

struct JsonReadLimits {
  std::size_t max_depth = 128;  // arrays and objects nested deeper are refused
};

// Syntax faults (bad token, invalid UTF-8, lone surrogate escape, trailing characters) are
// ReadErrorCategory::Syntax, a text that ends early is Eof; every error carries its position.
ReadResult<Value> read_json(std::string_view text, JsonReadLimits limits = {});

}  // namespace corvane::document
