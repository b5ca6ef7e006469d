/*
 * Turns the configured origin list into a vector of exact strings, once, and then answers
 * membership questions by a linear search. A list that is set replaces the shell's origin rather
 * than adding to it, so an empty string allows no origin at all.
 */
#include "api/server/allowed_origins.hpp"

#include <algorithm>

#include "base/ascii.hpp"

namespace corvane::api::server {

namespace {

bool has_control_character(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    // The cast matters where char is signed: a byte from 0x80 up would be negative, count as below
    // 0x20 and drop the entry.
    return (byte < 0x20 && c != '\t') || byte == 0x7f;
  });
}

}  // namespace

Result<AllowedOrigins> AllowedOrigins::from_config(const std::optional<std::string>& cors_origins) {
  if (!cors_origins) return AllowedOrigins({std::string(shell_origin)});
  std::vector<std::string> entries;
  std::string_view rest = *cors_origins;
  for (;;) {
    // For "a, ,b" the passes see "a", then a blank that trims to nothing and is dropped, then "b",
    // where no comma is left and the loop ends.
    const std::size_t comma = rest.find(',');
    const std::string_view entry = base::trim(rest.substr(0, comma), base::c_whitespace);
    // Only an entry that is exactly "*" fails, and it fails the whole list; "*.example" is kept as
    // literal text.
    if (entry == "*") {
      return fail(CorvaneError::config(
          "cors_origins must name the allowed origins: the wildcard \"*\" would let every web page call the API"));
    }
    if (!entry.empty() && !has_control_character(entry)) entries.emplace_back(entry);
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return AllowedOrigins(std::move(entries));
}

bool AllowedOrigins::allows(std::string_view origin) const {
  return std::find(entries_.begin(), entries_.end(), origin) != entries_.end();
}

}  // namespace corvane::api::server
