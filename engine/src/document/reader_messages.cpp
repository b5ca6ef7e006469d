/*
 * Builds the Data-category errors that the typed readers return, pairing each message with a
 * position in the text. The type and value errors take both their wording and their position from
 * the found Value, while the others are handed a position by the caller. All of them pass through
 * one helper that fixes the category.
 */
#include "document/reader_messages.hpp"

#include <cmath>

#include <fmt/format.h>


namespace corvane::document {

namespace {

ReadError data_error(std::string message, Position at) {
  return ReadError{ReadErrorCategory::Data, std::move(message), at};
}

// Floats show with a decimal point even when integral, so 1.0 is not mistaken for an integer.
std::string float_text(double value) {
  // NaN and the infinities return early, because the suffix step below would otherwise turn them
  // into texts like inf.0.
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  std::string text = fmt::format("{}", value);
  // A text such as 1 gains the suffix, while 1.5 or 1e+20 already shows that it is a float.
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

}  // namespace

std::string describe_found(const Value& found) {
  switch (found.type()) {
    case Type::Null: return "null";
    case Type::Bool: return fmt::format("boolean `{}`", found.as_bool());
    case Type::Integer: return fmt::format("integer `{}`", found.as_integer());
    case Type::Unsigned: return fmt::format("integer `{}`", found.as_unsigned());
    case Type::Float: return fmt::format("floating point `{}`", float_text(found.as_double()));
    case Type::String: return fmt::format("string \"{}\"", found.text());
    case Type::Array: return "sequence";
    case Type::Object: return "map";
  }
  // Reached only if type() returns something outside the enumerators above.
  return "value";
}

std::string expected_words(std::span<const std::string_view> words) {
  switch (words.size()) {
    case 0: return "no variants";
    case 1: return fmt::format("`{}`", words[0]);
    case 2: return fmt::format("`{}` or `{}`", words[0], words[1]);
    default: {
      std::string text = "one of ";
      for (std::size_t i = 0; i < words.size(); ++i) {
        if (i > 0) text += ", ";
        text += fmt::format("`{}`", words[i]);
      }
      return text;
    }
  }
}

ReadError invalid_type(const Value& found, std::string_view expected) {
  return data_error(fmt::format("invalid type: {}, expected {}", describe_found(found), expected), found.position());
}

ReadError invalid_value(const Value& found, std::string_view expected) {
  return data_error(fmt::format("invalid value: {}, expected {}", describe_found(found), expected), found.position());
}

// The upper bound is exclusive: with three variants, index 3 gives "integer `3`, expected variant
// index 0 <= i < 3".
ReadError invalid_variant_index(std::uint64_t index, std::size_t variant_count, Position at) {
  return data_error(fmt::format("invalid value: integer `{}`, expected variant index 0 <= i < {}", index, variant_count),
                    at);
}

ReadError invalid_length(std::size_t length, std::string_view expected, Position at) {
  return data_error(fmt::format("invalid length {}, expected {}", length, expected), at);
}

ReadError missing_field(std::string_view field, Position at) {
  return data_error(fmt::format("missing field `{}`", field), at);
}

ReadError duplicate_field(std::string_view field, Position at) {
  return data_error(fmt::format("duplicate field `{}`", field), at);
}

// With an empty variant list the message ends in "expected no variants".
ReadError unknown_variant(std::string_view word, std::span<const std::string_view> variants, Position at) {
  return data_error(fmt::format("unknown variant `{}`, expected {}", word, expected_words(variants)), at);
}

}  // namespace corvane::document
