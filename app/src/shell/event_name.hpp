#pragma once
// The rule for names of events sent to the page. Inline: the shell and the service installer's
// events both use it, and they are separate libraries.

#include <algorithm>
#include <string_view>

namespace app_lib {

// Not empty; only ASCII letters, digits, "-", "/", ":" and "_".
inline bool is_valid_event_name(std::string_view name) {
  return !name.empty() && std::ranges::all_of(name, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
           c == ':' || c == '_';
  });
}

}  // namespace app_lib
