#pragma once
// The typed readers' error messages, built in one place so every record reports alike:
// "invalid type: …, expected …", "missing field `x`", "duplicate field `x`", "unknown variant …".

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "document/read_error.hpp"
#include "document/value.hpp"

namespace corvane::document {

// What was found, as the messages show it: "string \"x\"", "integer `5`", "floating point `1.5`",
// "boolean `true`", "null", "sequence", "map".
std::string describe_found(const Value& found);

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string expected_words(std::span<const std::string_view> words);

ReadError invalid_type(const Value& found, std::string_view expected);
// For a value of the right type that is out of range: "invalid value: integer `65536`, expected u16".
ReadError invalid_value(const Value& found, std::string_view expected);
ReadError invalid_variant_index(std::uint64_t index, std::size_t variant_count, Position at);
ReadError invalid_length(std::size_t length, std::string_view expected, Position at);
ReadError missing_field(std::string_view field, Position at);
ReadError duplicate_field(std::string_view field, Position at);
ReadError unknown_variant(std::string_view word, std::span<const std::string_view> variants, Position at);

}  // namespace corvane::document
