/*
 * Converts document values into strings, booleans, floats, enum indexes and records, or returns a
 * Data error when the shape does not fit. The string list, string map and enum readers go through
 * read_string, so the mode decides there whether a YAML scalar counts as text. StructReader checks
 * the record's shape in open, matches keys in index_of and marks them in seen_, which require
 * consults after the read.
 */
#include "document/typed_reader.hpp"

#include <cmath>

#include <fmt/format.h>

namespace corvane::document {

ReadResult<std::string> read_string(const Value& value, ReadMode mode) {
  if (value.is_string()) return value.text();
  // A YAML null passes here too and reads as its characters, so read_optional has to test for
  // absence first.
  if (mode == ReadMode::Direct && value.is_yaml() && value.is_scalar()) return value.text();
  return read_failure(invalid_type(value, "a string"));
}

ReadResult<bool> read_bool(const Value& value) {
  if (value.is_bool()) return value.as_bool();
  return read_failure(invalid_type(value, "a boolean"));
}

ReadResult<float> read_float32(const Value& value) {
  // Narrowing from double can lose precision, which is not reported as an error.
  if (value.is_number()) return static_cast<float>(value.as_double());
  return read_failure(invalid_type(value, "f32"));
}

ReadResult<double> read_float64(const Value& value) {
  if (value.is_number()) return value.as_double();
  return read_failure(invalid_type(value, "f64"));
}

ReadResult<std::vector<std::string>> read_string_list(const Value& value, ReadMode mode) {
  return read_list(value, mode, [mode](const Value& item) { return read_string(item, mode); });
}

ReadResult<std::map<std::string, std::string>> read_string_map(const Value& value, ReadMode mode) {
  return read_map(value, mode, [mode](const Value& item) { return read_string(item, mode); });
}

ReadResult<std::size_t> read_enum(const Value& value, std::span<const std::string_view> words,
                                  std::string_view expected, ReadMode mode) {
  auto word = read_string(value, mode);
  // The error from read_string would ask for a string, so it is replaced by one naming the
  // enumeration.
  if (!word) return read_failure(invalid_type(value, expected));
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (words[i] == *word) return i;
  }
  return read_failure(unknown_variant(*word, words, value.position()));
}

ReadResult<std::size_t> read_variant_tag(const Value& value, std::span<const std::string_view> variants) {
  if (value.is_string()) {
    for (std::size_t i = 0; i < variants.size(); ++i) {
      if (variants[i] == value.text()) return i;
    }
    return read_failure(unknown_variant(value.text(), variants, value.position()));
  }
  // Only Unsigned counts as a position; a Type::Integer value falls through to the invalid type
  // error.
  if (value.type() == Type::Unsigned) {
    if (value.as_unsigned() < variants.size()) return static_cast<std::size_t>(value.as_unsigned());
    return read_failure(invalid_variant_index(value.as_unsigned(), variants.size(), value.position()));
  }
  return read_failure(invalid_type(value, "variant identifier"));
}

// The field list is kept as a span, so its array must outlive the reader. Nothing resets seen_
// between reads, so each record needs its own reader.
StructReader::StructReader(std::string_view name, std::span<const std::string_view> fields, bool accepts_array_form)
    : expected_(fmt::format("struct {}", name)),
      fields_(fields),
      seen_(fields.size(), false),
      accepts_array_form_(accepts_array_form) {}

ReadResult<void> StructReader::open(const Value& value, ReadMode mode) {
  position_ = value.position();
  if (value.is_object()) return {};
  if (mode == ReadMode::Direct && value.is_empty_scalar()) return {};
  if (value.is_array() && accepts_array_form_ && !value.is_yaml()) {
    // The counts must match exactly, because read then indexes the items by field number without
    // another check.
    if (value.items().size() == fields_.size()) return {};
    return read_failure(invalid_length(value.items().size(),
                                       fmt::format("{} with {} elements", expected_, fields_.size()),
                                       value.position()));
  }
  return read_failure(invalid_type(value, expected_));
}

std::size_t StructReader::index_of(const Value& key) const {
  // Returning npos makes read pass the member to on_other.
  if (!key.is_scalar()) return npos;
  // A YAML key is matched by its text whatever its type, as a JSON key always is.
  if (!key.is_string() && !key.is_yaml()) return npos;
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    if (fields_[i] == key.text()) return i;
  }
  return npos;
}

// Reports the first gap in the order of the given list, not of the document. Each index must be
// below the field count.
ReadResult<void> StructReader::require(std::initializer_list<std::size_t> required) const {
  for (const std::size_t index : required) {
    if (!seen_[index]) return read_failure(missing(index));
  }
  return {};
}

}  // namespace corvane::document
