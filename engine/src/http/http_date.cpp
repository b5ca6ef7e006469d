/*
 * Converts between epoch seconds and HTTP date text, always in UTC. Parsing tries three layouts in
 * turn through from_parts(), and the first that fits the whole text wins.
 */
#include "http/http_date.hpp"

#include <time.h>

#include <array>
#include <cstdio>

namespace corvane::http {

namespace {

// Indexed by tm_wday, where Sunday is 0; kMonths likewise by tm_mon from 0.
constexpr std::array<const char*, 7> kDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::optional<std::int64_t> from_parts(const char* format, std::string_view text) {
  struct tm parts {};
  // strptime needs a terminated string, which a string_view does not promise.
  const std::string copy(text);
  const char* end = ::strptime(copy.c_str(), format, &parts);
  // Text left over after the format counts as a mismatch.
  if (end == nullptr || *end != '\0') return std::nullopt;
  return static_cast<std::int64_t>(::timegm(&parts));
}

}  // namespace

// 0 gives "Thu, 01 Jan 1970 00:00:00 GMT": tm_wday is 4 and tm_year is 70.
std::string format_http_date(std::int64_t seconds_since_epoch) {
  const time_t seconds = static_cast<time_t>(seconds_since_epoch);
  struct tm parts {};
  ::gmtime_r(&seconds, &parts);
  char text[40];
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[parts.tm_wday % 7], parts.tm_mday,
                kMonths[parts.tm_mon % 12], parts.tm_year + 1900, parts.tm_hour, parts.tm_min, parts.tm_sec);
  return text;
}

std::optional<std::int64_t> parse_http_date(std::string_view text) {
  // strptime reads names in the C locale's English, which is what HTTP uses.
  if (auto fixdate = from_parts("%a, %d %b %Y %H:%M:%S GMT", text)) return fixdate;
  // %y has two digits: 69 to 99 mean 19xx, 00 to 68 mean 20xx.
  if (auto rfc850 = from_parts("%A, %d-%b-%y %H:%M:%S GMT", text)) return rfc850;
  return from_parts("%a %b %e %H:%M:%S %Y", text);
}

}  // namespace corvane::http
