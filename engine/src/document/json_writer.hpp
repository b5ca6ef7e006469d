#pragma once
// Streaming JSON writer: compact, or pretty with two-space indentation. Floats use the shortest
// text that reads back to the same number; a non-finite float is written as null.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "document/value.hpp"

namespace corvane::document {

enum class JsonStyle { Compact, Pretty };

class JsonWriter {
 public:
  explicit JsonWriter(JsonStyle style = JsonStyle::Compact);

  JsonWriter& begin_object();
  JsonWriter& end_object();
  JsonWriter& begin_array();
  JsonWriter& end_array();
  JsonWriter& key(std::string_view name);

  JsonWriter& null();
  JsonWriter& boolean(bool value);
  JsonWriter& integer(std::int64_t value);
  JsonWriter& unsigned_integer(std::uint64_t value);
  JsonWriter& floating(double value);
  // Shortest text of the 32-bit float, so 0.1f writes as 0.1.
  JsonWriter& floating32(float value);
  JsonWriter& string(std::string_view value);
  JsonWriter& value(const Value& value);

  const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void before_value();
  void newline_indent(std::size_t depth);
  void write_string(std::string_view text);
  void write_key(const Value& key);
  void write_value(const Value& value, std::size_t depth);

  std::string out_;
  JsonStyle style_;
  // One entry per open container: 1 once it has an element.
  std::vector<std::uint8_t> open_;
  bool after_key_ = false;
};

std::string write_json(const Value& value, JsonStyle style = JsonStyle::Compact);

}  // namespace corvane::document
