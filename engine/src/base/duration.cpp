/*
 * Turns duration text into nanoseconds and back, using tables that hold each unit's length in
 * nanoseconds. parse_duration trims the text, settles the empty and bare zero cases and gives the
 * rest to a DurationReader, whose read loop adds up one read_term after another along a shared
 * cursor. The arithmetic uses integers only, and the first failure ends the parse. format_duration
 * goes the other way, dividing the magnitude by ever smaller units.
 */
#include "base/duration.hpp"

#include <array>
#include <cstdint>
#include <limits>
#include <optional>

#include <fmt/format.h>

#include "base/ascii.hpp"
#include "base/utf8.hpp"

namespace corvane::base {

namespace {

constexpr std::uint64_t nanosecond = 1;
constexpr std::uint64_t microsecond = 1'000 * nanosecond;
constexpr std::uint64_t millisecond = 1'000 * microsecond;
constexpr std::uint64_t second = 1'000 * millisecond;
constexpr std::uint64_t minute = 60 * second;
constexpr std::uint64_t hour = 60 * minute;
constexpr std::uint64_t day = 24 * hour;
constexpr std::uint64_t week = 7 * day;
constexpr std::uint64_t month = 2'630'016 * second;  // 30.44 days
constexpr std::uint64_t year = 31'557'600 * second;  // 365.25 days

// The limit of the signed result, kept unsigned so that it compares directly with the unsigned
// totals.
constexpr std::uint64_t max_nanoseconds = std::numeric_limits<std::chrono::nanoseconds::rep>::max();

struct Unit {
  std::string_view name;
  std::uint64_t nanoseconds;
};

// Names match byte for byte, which keeps "m" and "M" apart. The array size must equal the number
// of rows: a spare slot would become a unit with an empty name and zero length. The escaped name
// is the micro sign U+00B5; the Greek letter mu is a different character and is not matched.
constexpr std::array<Unit, 40> unit_names{{
    {"ns", nanosecond},   {"nsec", nanosecond},   {"nanos", nanosecond},
    {"us", microsecond},  {"\u00b5s", microsecond}, {"usec", microsecond},
    {"ms", millisecond},  {"msec", millisecond},  {"millis", millisecond},
    {"s", second},        {"sec", second},        {"secs", second},       {"second", second}, {"seconds", second},
    {"m", minute},        {"min", minute},        {"mins", minute},       {"minute", minute}, {"minutes", minute},
    {"h", hour},          {"hr", hour},           {"hrs", hour},          {"hour", hour},     {"hours", hour},
    {"d", day},           {"day", day},           {"days", day},
    {"w", week},          {"wk", week},           {"wks", week},          {"week", week},     {"weeks", week},
    {"M", month},         {"month", month},       {"months", month},
    {"y", year},          {"yr", year},           {"yrs", year},          {"year", year},     {"years", year},
}};

std::optional<std::uint64_t> unit_nanoseconds(std::string_view name) {
  for (const Unit& unit : unit_names) {
    if (unit.name == name) return unit.nanoseconds;
  }
  return std::nullopt;
}

// Must stay in descending order and end with the nanosecond, so that format_duration leaves no
// remainder. Weeks are left out: 7 days are written "7d".
constexpr std::array<Unit, 9> written_units{{
    {"y", year},
    {"M", month},
    {"d", day},
    {"h", hour},
    {"m", minute},
    {"s", second},
    {"ms", millisecond},
    {"us", microsecond},
    {"ns", nanosecond},
}};

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_white_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
// A unit is the run of characters up to the next number, space or point; that keeps "µs" (two bytes)
// whole and lets an unknown unit be named in full.
bool is_unit_character(char c) { return !is_digit(c) && !is_white_space(c) && c != '.'; }

tl::unexpected<DurationError> failure(std::string description) {
  return tl::unexpected(DurationError{std::move(description)});
}

tl::unexpected<DurationError> too_large() { return failure("number is too large"); }

// Reads one text once: position_ only moves forward and is never reset.
class DurationReader {
 public:
  explicit DurationReader(std::string_view text) : text_(text) {}

  tl::expected<std::chrono::nanoseconds, DurationError> read() {
    std::uint64_t total = 0;
    while (position_ < text_.size()) {
      const auto term = read_term();
      if (!term) return tl::unexpected(term.error());
      // The sum is held to the signed limit after every term, so the cast at the end cannot change
      // the value.
      if (__builtin_add_overflow(total, *term, &total) || total > max_nanoseconds) return too_large();
      // read_term expects its number right at the cursor, so the space between terms has to be
      // skipped here.
      skip_white_space();
    }
    return std::chrono::nanoseconds(static_cast<std::chrono::nanoseconds::rep>(total));
  }

 private:
  // Reads digits, an optional fraction and a unit, with white space allowed before the unit. The
  // unit is looked up before the digits are converted, so an unknown unit is reported even when
  // the number is also too large.
  tl::expected<std::uint64_t, DurationError> read_term() {
    const std::size_t start = position_;
    const std::string_view whole_digits = take_while(is_digit);
    // The quoted text is raw input and may hold invalid UTF-8, so it is mended before it goes into
    // the message. The number quoted in other messages is only ASCII digits and a point.
    if (whole_digits.empty()) return failure(fmt::format("expected a number at `{}`", to_utf8_lossy(rest_of_word())));
    std::string_view fraction_digits;
    if (position_ < text_.size() && text_[position_] == '.') {
      ++position_;
      fraction_digits = take_while(is_digit);
      if (fraction_digits.empty()) {
        const std::string_view number = text_.substr(start, position_ - start);
        return failure(fmt::format("expected digits after the decimal point in `{}`", number));
      }
    }
    const std::string_view number = text_.substr(start, position_ - start);
    skip_white_space();
    const std::string_view unit_name = take_while(is_unit_character);
    if (unit_name.empty()) return failure(fmt::format("missing time unit after `{}`", number));
    const auto unit = unit_nanoseconds(unit_name);
    if (!unit) {
      return failure(fmt::format("unknown time unit `{}`, supported units: ns, us, ms, s, m, h, d, w, M, y",
                                 to_utf8_lossy(unit_name)));
    }

    std::uint64_t whole = 0;
    for (const char digit : whole_digits) {
      if (__builtin_mul_overflow(whole, 10, &whole) || __builtin_add_overflow(whole, digit - '0', &whole)) {
        return too_large();
      }
    }
    std::uint64_t term = 0;
    if (__builtin_mul_overflow(whole, *unit, &term)) return too_large();

    // Horner's rule from the last digit: the partial value unit * 0.dᵢ…dₖ is a whole number of
    // nanoseconds at every step exactly when the full fraction is, and it stays below the unit, so
    // any number of digits is handled without overflow.
    std::uint64_t fraction = 0;
    // For "0.25us" the unit is 1,000: the digit 5 gives 5,000 / 10 = 500, then the digit 2 gives
    // (2,000 + 500) / 10 = 250 ns. For "0.5ns" the first step gives 5, which 10 does not divide,
    // so the term is refused.
    for (auto digit = fraction_digits.rbegin(); digit != fraction_digits.rend(); ++digit) {
      const std::uint64_t scaled = static_cast<std::uint64_t>(*digit - '0') * *unit + fraction;
      if (scaled % 10 != 0) {
        return failure(fmt::format("`{}{}` is not a whole number of nanoseconds", number, unit_name));
      }
      fraction = scaled / 10;
    }
    if (__builtin_add_overflow(term, fraction, &term)) return too_large();
    return term;
  }

  template <class Predicate>
  std::string_view take_while(Predicate predicate) {
    const std::size_t start = position_;
    while (position_ < text_.size() && predicate(text_[position_])) ++position_;
    return text_.substr(start, position_ - start);
  }

  std::string_view rest_of_word() const {
    std::size_t end = position_;
    while (end < text_.size() && !is_white_space(text_[end])) ++end;
    return text_.substr(position_, end - position_);
  }

  void skip_white_space() { take_while(is_white_space); }

  std::string_view text_;
  std::size_t position_ = 0;
};

}  // namespace

tl::expected<std::chrono::nanoseconds, DurationError> parse_duration(std::string_view text) {
  text = base::trim(text, base::c_whitespace);
  if (text.empty()) return failure("duration text is empty");
  // A bare zero needs no unit; without this case the reader would report a missing time unit.
  if (text == "0") return std::chrono::nanoseconds(0);
  return DurationReader(text).read();
}

std::string format_duration(std::chrono::nanoseconds duration) {
  if (duration.count() == 0) return "0s";
  std::string out;
  // The magnitude is taken unsigned so the most negative count needs no special case.
  std::uint64_t rest = static_cast<std::uint64_t>(duration.count());
  if (duration.count() < 0) {
    out.push_back('-');
    // Two's complement negation on the unsigned value: the most negative count becomes 2^63, which
    // fits here but not in the signed type.
    rest = ~rest + 1;
  }
  bool first = true;
  for (const Unit& unit : written_units) {
    const std::uint64_t count = rest / unit.nanoseconds;
    // Units with a zero count are left out, so 3,600,000,000,001 ns becomes "1h 1ns". An average
    // month makes some round inputs look uneven: 31 days come out as "1M 13h 26m 24s".
    if (count == 0) continue;
    rest %= unit.nanoseconds;
    if (!first) out.push_back(' ');
    first = false;
    fmt::format_to(std::back_inserter(out), "{}{}", count, unit.name);
  }
  return out;
}

}  // namespace corvane::base
