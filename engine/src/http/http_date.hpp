#pragma once
// HTTP dates (IMF-fixdate, "Sun, 06 Nov 1994 08:49:37 GMT"), whole seconds since the epoch.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::http {

std::string format_http_date(std::int64_t seconds_since_epoch);
// Reads IMF-fixdate, and the obsolete RFC 850 and asctime forms clients may still send.
std::optional<std::int64_t> parse_http_date(std::string_view text);

}  // namespace corvane::http
