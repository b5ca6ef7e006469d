#pragma once
// Human-readable durations such as "1h 30m" or "1.5s", read into and written from nanoseconds.

#include <chrono>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace corvane::base {

struct DurationError {
  std::string description;

  const std::string& to_string() const { return description; }

  friend bool operator==(const DurationError&, const DurationError&) = default;
};

// Reads "0" or one or more terms, each a decimal number and a unit, optionally separated by white space,
// and adds them up; white space around the whole text is ignored. Units are case-sensitive (m is minutes,
// M months; a month is 2,630,016 s and a year 31,557,600 s). A fraction is allowed only when the term is a
// whole number of nanoseconds. A result or intermediate beyond 64-bit nanoseconds is an error, never a wrap.
tl::expected<std::chrono::nanoseconds, DurationError> parse_duration(std::string_view text);

// Writes terms largest first in the units y, M, d, h, m, s, ms, us, ns, separated by a space ("1h 30m",
// "1s 500ms"); zero is "0s". A negative duration is written as "-" and its magnitude, which
// parse_duration does not read.
std::string format_duration(std::chrono::nanoseconds duration);

}  // namespace corvane::base
