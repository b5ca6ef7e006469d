/*
 * Turns a value into output text by appending to the caller's string, recursing through arrays.
 * Floats go through number_text, which takes the shortest digits and exponent from std::to_chars
 * and lays them out again by JavaScript's rules; integers bypass it and keep all their digits.
 */
#include "handlebars/value_text.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <system_error>

#include <fmt/format.h>

namespace corvane::handlebars {

using document::Type;
using document::Value;

std::string number_text(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-Infinity" : "Infinity";
  if (value == 0) return "0";  // also -0

  std::string out;
  if (value < 0) {
    out += '-';
    value = -value;
  }
  // The shortest digits that read back to the same double, as d.ddde±x.
  char buffer[64];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  if (ec != std::errc{}) return out + fmt::format("{}", value);
  const std::string_view scientific(buffer, static_cast<std::size_t>(end - buffer));
  const std::size_t e = scientific.find('e');
  std::string digits(1, scientific[0]);
  // Skips the point at index 1: "1.5e+00" has its e at index 3 and gives "15", while "1e+21" has
  // no fraction to add.
  if (e > 2) digits.append(scientific.substr(2, e - 2));
  std::string_view exponent_text = scientific.substr(e + 1);
  const bool negative_exponent = exponent_text.front() == '-';
  // std::from_chars accepts no plus sign, so the sign is taken off here and applied afterwards.
  exponent_text.remove_prefix(1);
  int exponent = 0;
  std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);
  if (negative_exponent) exponent = -exponent;

  // The layout rules of ECMAScript's Number::toString, with k digits and the point after n of them.
  const int k = static_cast<int>(digits.size());
  // 1234.5 arrives as 1.2345e+03, so k is 5 and n is 4, which puts the point after "1234"; 100 has
  // k = 1 and n = 3, so two zeros are appended.
  const int n = exponent + 1;
  if (k <= n && n <= 21) {
    out += digits;
    out.append(static_cast<std::size_t>(n - k), '0');
  } else if (0 < n && n <= 21) {
    out.append(digits, 0, static_cast<std::size_t>(n));
    out += '.';
    out.append(digits, static_cast<std::size_t>(n));
  } else if (-6 < n && n <= 0) {
    // 0.001 has n = -2, so two zeros go before its digit; 1e-7 has n = -6 and takes the exponent
    // form below.
    out += "0.";
    out.append(static_cast<std::size_t>(-n), '0');
    out += digits;
  } else {
    out += digits[0];
    if (k > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += n - 1 < 0 ? "e-" : "e+";
    out += std::to_string(std::abs(n - 1));
  }
  return out;
}

void append_value_text(std::string& out, const Value* value) {
  if (value == nullptr) return;
  switch (value->type()) {
    case Type::Null: return;
    case Type::Bool: out += value->as_bool() ? "true" : "false"; return;
    case Type::Integer: out += std::to_string(value->as_integer()); return;
    case Type::Unsigned: out += std::to_string(value->as_unsigned()); return;
    case Type::Float: out += number_text(value->as_double()); return;
    case Type::String: out += value->text(); return;
    case Type::Array: {
      bool first = true;
      // Null items add nothing but keep their comma, and nested arrays flatten: [1,null,[2,3]]
      // reads "1,,2,3".
      for (const Value& item : value->items()) {
        if (!first) out += ',';
        first = false;
        append_value_text(out, &item);
      }
      return;
    }
    case Type::Object: out += "[object Object]"; return;
  }
}

}  // namespace corvane::handlebars
