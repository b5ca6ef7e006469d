#pragma once
// The rule for names of events sent to the page.

#include <string_view>

namespace app_lib {

// Not empty; only ASCII letters, digits, "-", "/", ":" and "_".
bool is_valid_event_name(std::string_view name);

}  // namespace app_lib
