#pragma once
// JSON text of values that travel to the page. Bytes that are not UTF-8 become U+FFFD, so an
// error text never fails to arrive.

#include <string>
#include <string_view>

namespace app_lib {

std::string json_string(std::string_view text);

}  // namespace app_lib
