/*
 * Splits text in place: the returned views point into the caller's buffer, which must outlive
 * them.
 */
#include "proc/text_fields.hpp"

#include <algorithm>

namespace corvane::proc {

std::string_view next_field(std::string_view& rest, std::string_view blanks) {
  const std::size_t start = rest.find_first_not_of(blanks);
  if (start == std::string_view::npos) {
    rest = {};
    return {};
  }
  rest.remove_prefix(start);
  // With no blank left find_first_of gives npos, so min takes the whole rest.
  const std::size_t end = std::min(rest.find_first_of(blanks), rest.size());
  const std::string_view field = rest.substr(0, end);
  rest.remove_prefix(end);
  return field;
}

}  // namespace corvane::proc
