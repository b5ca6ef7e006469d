#pragma once
// Percent-decoding of URI path text and of query-string form fields.

#include <optional>
#include <string>
#include <string_view>

namespace corvane::http {

// Nothing for a '%' that is not followed by two hexadecimal digits. '+' stays '+' (paths, not forms).
std::optional<std::string> percent_decode(std::string_view text);
// Form fields of a query string: '+' is a space, and a '%' without two hexadecimal digits stays as
// written. The bytes are returned as decoded, UTF-8 or not.
std::string form_decode(std::string_view text);

}  // namespace corvane::http
