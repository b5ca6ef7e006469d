#pragma once
// Which addresses the page may hand to the desktop's URL opener.

#include <string_view>

namespace app_lib {

// An absolute http or https URL with a host; every other scheme (file, javascript, custom
// handlers) is refused, so the page cannot launch local programs through the opener.
bool is_openable_url(std::string_view url);

}  // namespace app_lib
