/*
 * Turns the text of a Range header and a representation's size into inclusive byte bounds or a
 * verdict. The checks run from the outside in: unit, list, dash, then the numbers. The result
 * starts as Ignored, so each early return before a kind is set means the header has no effect.
 */
#include "http/byte_range.hpp"

#include <charconv>

#include "http/headers.hpp"

namespace corvane::http {

namespace {

// The whole text must be decimal digits: from_chars takes no sign or space for an unsigned type, a
// leftover such as "5x" fails the end check, and a value above 64 bits sets ec.
std::optional<std::uint64_t> number(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

ByteRange parse_byte_range(std::optional<std::string_view> range, std::uint64_t size) {
  ByteRange result;
  if (!range) return result;
  std::string_view range_set = trim_optional_whitespace(*range);
  constexpr std::string_view kUnit = "bytes=";
  if (range_set.substr(0, kUnit.size()) != kUnit) return result;
  range_set.remove_prefix(kUnit.size());
  if (range_set.find(',') != std::string_view::npos) {
    result.kind = ByteRange::Kind::Multiple;
    return result;
  }
  range_set = trim_optional_whitespace(range_set);
  const std::size_t dash = range_set.find('-');
  if (dash == std::string_view::npos) return result;
  const std::string_view from = trim_optional_whitespace(range_set.substr(0, dash));
  const std::string_view to = trim_optional_whitespace(range_set.substr(dash + 1));

  if (from.empty()) {  // the last N bytes
    const std::optional<std::uint64_t> suffix = number(to);
    if (!suffix) return result;
    // Ruling out size 0 here keeps size - 1 below from wrapping.
    if (*suffix == 0 || size == 0) {
      result.kind = ByteRange::Kind::Unsatisfiable;
      return result;
    }
    result.kind = ByteRange::Kind::Satisfiable;
    // With size 200, "-50" gives 150 to 199, and "-500" gives 0 to 199.
    result.first = *suffix >= size ? 0 : size - *suffix;
    result.last = size - 1;
    return result;
  }
  const std::optional<std::uint64_t> first = number(from);
  // An open end such as "100-" becomes the largest value, which passes the order check and is cut
  // to size - 1 below.
  const std::optional<std::uint64_t> last = to.empty() ? std::optional<std::uint64_t>(UINT64_MAX) : number(to);
  if (!first || !last || *last < *first) return result;
  if (*first >= size) {
    result.kind = ByteRange::Kind::Unsatisfiable;
    return result;
  }
  result.kind = ByteRange::Kind::Satisfiable;
  result.first = *first;
  result.last = *last >= size ? size - 1 : *last;
  return result;
}

}  // namespace corvane::http
