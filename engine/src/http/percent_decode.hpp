#pragma once
// Percent-decoding of URI path text.

#include <optional>
#include <string>
#include <string_view>

namespace corvane::http {

// Nothing for a '%' that is not followed by two hexadecimal digits. '+' stays '+' (paths, not forms).
std::optional<std::string> percent_decode(std::string_view text);

}  // namespace corvane::http
