#include "archive/temporary_name.hpp"

#include <climits>

namespace corvane::archive {

std::string bounded_temporary_name(std::string_view prefix, std::string_view final_name, std::string_view suffix) {
  const std::size_t fixed = prefix.size() + suffix.size();
  const std::size_t room = fixed < NAME_MAX ? NAME_MAX - fixed : 0;
  std::size_t keep = final_name.size();
  if (keep > room) {
    keep = room;
    // Back off to the start of a character: continuation bytes look like 10xxxxxx.
    while (keep > 0 && (static_cast<unsigned char>(final_name[keep]) & 0xC0) == 0x80) --keep;
  }
  std::string name;
  name.reserve(fixed + keep);
  name.append(prefix).append(final_name.substr(0, keep)).append(suffix);
  return name;
}

}  // namespace corvane::archive
