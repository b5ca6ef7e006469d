/*
 * Accepts a name only if it is not empty and each character is on a short ASCII list.
 */
#include "shell/event_name.hpp"

#include <algorithm>

namespace app_lib {

bool is_valid_event_name(std::string_view name) {
  return !name.empty() && std::ranges::all_of(name, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
           c == ':' || c == '_';
  });
}

}  // namespace app_lib
