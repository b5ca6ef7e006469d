/*
 * Compares, lowers and trims text byte by byte without consulting the locale; bytes outside ASCII
 * have no case and must match exactly.
 */
#include "base/ascii.hpp"

namespace corvane::base {

std::string ascii_lowered(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered) c = ascii_lower(c);
  return lowered;
}

bool iequals(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) noexcept {
  return text.size() >= prefix.size() && iequals(text.substr(0, prefix.size()), prefix);
}

bool ends_with_ignoring_case(std::string_view text, std::string_view suffix) noexcept {
  // The length test has to come first: with a longer suffix the subtraction would wrap round and
  // substr() would throw.
  return text.size() >= suffix.size() && iequals(text.substr(text.size() - suffix.size()), suffix);
}

std::string_view trim(std::string_view text, std::string_view characters) noexcept {
  const std::size_t first = text.find_first_not_of(characters);
  if (first == std::string_view::npos) return {};
  // The result is a view into the caller's text. For "  ab " first is 2 and the last kept index 3,
  // giving 3 - 2 + 1 = 2 characters.
  return text.substr(first, text.find_last_not_of(characters) - first + 1);
}

}  // namespace corvane::base
