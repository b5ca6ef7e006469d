#pragma once
// An instant in UTC: 64-bit seconds since the Unix epoch plus nanoseconds, read and written as RFC 3339.

#include <chrono>
#include <compare>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <tl/expected.hpp>

namespace corvane::base {

// A proleptic Gregorian date and time of day in UTC; `second` is 0..59 (leap seconds are folded).
struct CivilTime {
  std::int64_t year = 1970;
  unsigned month = 1;   // 1..12
  unsigned day = 1;     // 1..days in the month
  unsigned hour = 0;    // 0..23
  unsigned minute = 0;  // 0..59
  unsigned second = 0;  // 0..59
  std::uint32_t nanosecond = 0;

  friend bool operator==(const CivilTime&, const CivilTime&) = default;
};

class UtcTime {
 public:
  static constexpr std::uint32_t nanoseconds_per_second = 1'000'000'000;

  // The Unix epoch, 1970-01-01T00:00:00Z.
  constexpr UtcTime() = default;

  static constexpr UtcTime from_unix_seconds(std::int64_t seconds) { return UtcTime(seconds, 0); }
  // Nanoseconds before the epoch count backwards: -1 is 1969-12-31T23:59:59.999999999Z.
  static constexpr UtcTime from_unix_nanoseconds(std::int64_t nanoseconds) {
    std::int64_t seconds = nanoseconds / nanoseconds_per_second;
    std::int64_t rest = nanoseconds % nanoseconds_per_second;
    if (rest < 0) {
      seconds -= 1;
      rest += nanoseconds_per_second;
    }
    return UtcTime(seconds, static_cast<std::uint32_t>(rest));
  }
  // Absent when `nanoseconds` is not below one second.
  static constexpr std::optional<UtcTime> from_unix(std::int64_t seconds, std::uint32_t nanoseconds) {
    if (nanoseconds >= nanoseconds_per_second) return std::nullopt;
    return UtcTime(seconds, nanoseconds);
  }
  static UtcTime from_system(std::chrono::system_clock::time_point time);
  // Absent when a field is out of range or the instant does not fit.
  static std::optional<UtcTime> from_civil(const CivilTime& civil);

  constexpr std::int64_t unix_seconds() const { return seconds_; }
  constexpr std::uint32_t subsecond_nanoseconds() const { return nanoseconds_; }
  CivilTime civil() const;
  // Absent outside the roughly ±292 years around 1970 that system_clock holds.
  std::optional<std::chrono::system_clock::time_point> to_system() const;

  // Absent when the result does not fit.
  std::optional<UtcTime> plus(std::chrono::nanoseconds amount) const;
  std::optional<UtcTime> minus(std::chrono::nanoseconds amount) const;
  // `*this - earlier`; absent when that does not fit in 64-bit nanoseconds (about ±292 years).
  std::optional<std::chrono::nanoseconds> since(UtcTime earlier) const;

  // "YYYY-MM-DDTHH:MM:SS[.fff|.ffffff|.fffffffff]Z" with the fewest fraction digits that are exact.
  // A year outside 0000..9999 (only reachable by arithmetic, never by reading) is written in the
  // ISO 8601 expanded form, a sign and at least four digits ("+10000-01-01T00:00:00Z"), which
  // parse_rfc3339 refuses rather than misreading it.
  std::string to_rfc3339() const;

  // Reads RFC 3339 text with a required zone and converts it to UTC. Accepts `T`, `t` or a space
  // between date and time, spaces before the zone, trailing white space, the zone as `Z`, `z`, a
  // ±HH:MM offset or the word UTC in any case. A fraction longer than nine digits is truncated. A leap
  // second (:60) is accepted only at 23:59 UTC and folded into the next second, as Unix time does.
  // Refuses instants whose UTC year falls outside 0000..9999, so every result writes back as RFC 3339.
  static tl::expected<UtcTime, std::string> parse_rfc3339(std::string_view text);

  friend constexpr auto operator<=>(const UtcTime&, const UtcTime&) = default;

 private:
  constexpr UtcTime(std::int64_t seconds, std::uint32_t nanoseconds) : seconds_(seconds), nanoseconds_(nanoseconds) {}

  // Declaration order gives the chronological comparison.
  std::int64_t seconds_ = 0;
  std::uint32_t nanoseconds_ = 0;
};

std::ostream& operator<<(std::ostream& out, const UtcTime& time);

}  // namespace corvane::base

template <>
struct fmt::formatter<corvane::base::UtcTime> : fmt::formatter<std::string_view> {
  auto format(const corvane::base::UtcTime& time, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(time.to_rfc3339(), ctx);
  }
};
