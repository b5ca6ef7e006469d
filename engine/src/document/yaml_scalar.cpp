/*
 * Works out the type and value of a YAML scalar from its characters. A plain scalar is sent by its
 * first character to the null words, the booleans or the numbers, and becomes a string if it fits
 * none. A tagged scalar is tried only against the type its tag names and yields nothing if it does
 * not fit. Numbers go through the integer forms before the float form. Strings come back without
 * their text, which the caller has to supply.
 */
#include "document/yaml_scalar.hpp"

#include <algorithm>
#include <charconv>
#include <limits>
#include <system_error>

namespace corvane::document {
namespace {

// libyaml expands the !! shorthand to this prefix, so !!int arrives as the prefix followed by
// "int".
constexpr std::string_view kCoreTagPrefix = "tag:yaml.org,2002:";

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_null_word(std::string_view s) { return s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL"; }

// Exactly these spellings count: yes, no, on, off and mixed forms such as tRUE are not booleans.
std::optional<bool> bool_word(std::string_view s) {
  if (s == "true" || s == "True" || s == "TRUE") return true;
  if (s == "false" || s == "False" || s == "FALSE") return false;
  return std::nullopt;
}

// All of `digits` in `base`, when they fit in 64 bits.
std::optional<std::uint64_t> parse_digits(std::string_view digits, int base) {
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  const char* const end = digits.data() + digits.size();
  const auto [stop, error] = std::from_chars(digits.data(), end, value, base);
  // Refuses a partial match such as "12ab" and values above 64 bits. An unsigned from_chars takes
  // no sign, so the second sign in "+-5" fails here as well.
  if (error != std::errc() || stop != end) return std::nullopt;
  return value;
}

// [-+]?[0-9]+, 0o[0-7]+ and 0x[0-9a-fA-F]+, when the value fits the int64/uint64 pair.
std::optional<Value> resolve_integer(std::string_view s, Position at) {
  // 0x1F gives 31 and 0o17 gives 15, but 017 is the decimal 17. The prefix has to come first, so
  // -0x1F goes on to the decimal path and fails at the x.
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'o')) {
    const auto value = parse_digits(s.substr(2), s[1] == 'x' ? 16 : 8);
    if (!value) return std::nullopt;
    return Value::unsigned_integer(*value, at);
  }
  const bool signed_text = !s.empty() && (s[0] == '-' || s[0] == '+');
  const auto magnitude = parse_digits(signed_text ? s.substr(1) : s, 10);
  if (!magnitude) return std::nullopt;
  // Reading s[0] is fine because an empty text has already failed in parse_digits.
  if (s[0] != '-') return Value::unsigned_integer(*magnitude, at);
  // The magnitude of the smallest int64, one more than the largest positive one, so
  // -9223372036854775808 still fits.
  constexpr std::uint64_t kLargestNegativeMagnitude = std::uint64_t{1} << 63;
  if (*magnitude > kLargestNegativeMagnitude) return std::nullopt;
  // Negates in unsigned arithmetic, as negating a signed 2^63 would overflow: 5 wraps to 2^64 - 5,
  // which converts to -5. For "-0" the result is 0, which the factory stores as Unsigned.
  return Value::integer(static_cast<std::int64_t>(0 - *magnitude), at);
}

// [-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?
bool has_float_shape(std::string_view s) {
  const std::size_t n = s.size();
  std::size_t i = 0;
  if (i < n && (s[i] == '-' || s[i] == '+')) ++i;
  const std::size_t integer_start = i;
  while (i < n && is_digit(s[i])) ++i;
  const bool has_integer_digits = i > integer_start;
  bool has_fraction_digits = false;
  if (i < n && s[i] == '.') {
    const std::size_t fraction_start = ++i;
    while (i < n && is_digit(s[i])) ++i;
    has_fraction_digits = i > fraction_start;
  }
  // One side of the point is enough, so "1." and ".5" pass, while "." and "+" do not.
  if (!has_integer_digits && !has_fraction_digits) return false;
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < n && (s[i] == '-' || s[i] == '+')) ++i;
    const std::size_t exponent_start = i;
    while (i < n && is_digit(s[i])) ++i;
    // An exponent mark needs digits after it: "1e" and "1e+" are not floats.
    if (i == exponent_start) return false;
  }
  return i == n;
}

std::optional<double> special_float(std::string_view s) {
  // Compared before the sign is removed, because only infinity may carry one; "-.nan" matches
  // nothing.
  if (s == ".nan" || s == ".NaN" || s == ".NAN") return std::numeric_limits<double>::quiet_NaN();
  const bool negative = !s.empty() && s[0] == '-';
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  if (s == ".inf" || s == ".Inf" || s == ".INF") {
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  }
  return std::nullopt;
}

// from_chars leaves a number that does not fit a double unparsed; the text still means that
// number, so it saturates to infinity when huge and to zero when tiny. `number` has float shape.
double saturated_float(std::string_view number) {
  const std::size_t n = number.size();
  const bool negative = number[0] == '-';
  std::size_t i = negative ? 1 : 0;
  // The decimal order of the first significant digit; the exponent is added to it below.
  std::int64_t order = 0;
  // Leading zeros do not count towards the order. 123.4 has order 3, 0.5 has order 0 and 0.05 has
  // order -1, so the number is a fraction from 0.1 up to 1 times ten to that order.
  bool significant = false;
  for (; i < n && is_digit(number[i]); ++i) {
    if (significant || number[i] != '0') {
      significant = true;
      ++order;
    }
  }
  if (i < n && number[i] == '.') ++i;
  for (; i < n && is_digit(number[i]); ++i) {
    // After the first significant digit, further fraction digits no longer move the order.
    if (significant) continue;
    if (number[i] == '0') {
      --order;
    } else {
      significant = true;
    }
  }
  std::int64_t exponent = 0;
  if (i < n && (number[i] == 'e' || number[i] == 'E')) {
    ++i;
    const bool negative_exponent = i < n && number[i] == '-';
    if (i < n && (number[i] == '-' || number[i] == '+')) ++i;
    constexpr std::int64_t kFarBeyondAnyDouble = 1'000'000'000;
    // The cap applies at every step, so an exponent of any length cannot overflow the 64-bit sum.
    for (; i < n; ++i) exponent = std::min(exponent * 10 + (number[i] - '0'), kFarBeyondAnyDouble);
    if (negative_exponent) exponent = -exponent;
  }
  // Only numbers far outside a double's range come here, so the sign of the sum settles it. 1e400
  // has order 1 and sum 401, giving infinity; 0.001e-400 has order -2 and sum -402, giving zero.
  const double magnitude = order + exponent > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  return negative ? -magnitude : magnitude;
}

std::optional<double> parse_float(std::string_view s) {
  if (const auto special = special_float(s)) return special;
  // from_chars would also take "inf" and "nan" without the dot, so the shape is checked first and
  // -inf stays a string.
  if (!has_float_shape(s)) return std::nullopt;
  // from_chars takes a minus sign but no plus sign.
  const std::string_view number = s[0] == '+' ? s.substr(1) : s;
  const char* const end = number.data() + number.size();
  double value = 0;
  const auto [stop, error] = std::from_chars(number.data(), end, value);
  if (error == std::errc::result_out_of_range) return saturated_float(number);
  if (error != std::errc() || stop != end) return std::nullopt;
  return value;
}

std::optional<Value> resolve_number(std::string_view s, Position at) {
  // Integers go first so that 42 keeps its integer type, as it has float shape too.
  // 18446744073709551616, one past the largest uint64, fails here and becomes a float.
  if (auto integer = resolve_integer(s, at)) return integer;
  // A decimal integer beyond 64 bits still has float shape.
  if (const auto floating = parse_float(s)) return Value::floating(*floating, at);
  return std::nullopt;
}

}  // namespace

YamlTag classify_yaml_tag(const unsigned char* raw) {
  if (raw == nullptr) return YamlTag::None;
  std::string_view tag(reinterpret_cast<const char*>(raw));
  // The bare "!" marks a scalar as not to be resolved, so ! 12 is the string "12".
  if (tag == "!") return YamlTag::Str;
  if (!tag.starts_with(kCoreTagPrefix)) return YamlTag::Other;
  tag.remove_prefix(kCoreTagPrefix.size());
  if (tag == "str") return YamlTag::Str;
  if (tag == "int") return YamlTag::Int;
  if (tag == "float") return YamlTag::Float;
  if (tag == "bool") return YamlTag::Bool;
  if (tag == "null") return YamlTag::Null;
  if (tag == "seq") return YamlTag::Seq;
  if (tag == "map") return YamlTag::Map;
  // Names under the core prefix that are not listed, such as !!binary, are treated like local
  // tags.
  return YamlTag::Other;
}

std::string_view yaml_tag_name(YamlTag tag) {
  switch (tag) {
    case YamlTag::None: return "no tag";
    case YamlTag::Str: return "!!str";
    case YamlTag::Int: return "!!int";
    case YamlTag::Float: return "!!float";
    case YamlTag::Bool: return "!!bool";
    case YamlTag::Null: return "!!null";
    case YamlTag::Seq: return "!!seq";
    case YamlTag::Map: return "!!map";
    case YamlTag::Other: return "a local tag";
  }
  return "a tag";
}

Value resolve_plain_yaml_scalar(std::string_view written, Position at) {
  if (written.empty()) return Value::null(at);
  // The cases must cover every first character that the helpers accept. A new null word or boolean
  // spelling that starts with another letter would never reach its helper without a case here.
  switch (written[0]) {
    case '~':
    case 'n':
    case 'N':
      if (is_null_word(written)) return Value::null(at);
      break;
    case 't':
    case 'T':
    case 'f':
    case 'F':
      if (const auto word = bool_word(written)) return Value::boolean(*word, at);
      break;
    case '+':
    case '-':
    case '.':
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9':
      if (auto number = resolve_number(written, at)) return std::move(*number);
      break;
    default:
      break;
  }
  // Also the end for text that only began like a word or number, such as "name" or "1.2.3".
  return Value::string({}, at);
}

std::optional<Value> resolve_tagged_yaml_scalar(YamlTag tag, std::string_view written, Position at) {
  switch (tag) {
    case YamlTag::Str:
      return Value::string({}, at);
    case YamlTag::Null:
      if (is_null_word(written)) return Value::null(at);
      return std::nullopt;
    case YamlTag::Bool:
      if (const auto word = bool_word(written)) return Value::boolean(*word, at);
      return std::nullopt;
    case YamlTag::Int:
      // Only the integer forms count: 1.5 and integers beyond 64 bits yield nothing here, though
      // as plain scalars they would be floats.
      return resolve_integer(written, at);
    case YamlTag::Float:
      // A decimal integer has float shape, so !!float 3 gives 3.0 here; 0x10 does not, and becomes
      // 16.0 through the integer path below.
      if (const auto floating = parse_float(written)) return Value::floating(*floating, at);
      // 0x and 0o integers are floats too under this tag.
      if (const auto integer = resolve_integer(written, at)) return Value::floating(integer->as_double(), at);
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

}  // namespace corvane::document
