/*
 * Converts instants, held as Unix seconds plus nanoseconds, to and from calendar fields, RFC 3339
 * text and system clock values, and does checked arithmetic on them. days_from_civil and
 * civil_from_days carry the calendar rules, and parsing, from_civil and civil all go through them.
 * Division rounds down throughout the calendar code, so times before 1970 follow the same path as
 * later ones. Rfc3339Reader checks each field as it goes and returns the first failure as text,
 * while the arithmetic methods report a result out of range as an empty optional.
 */
#include "base/utc_time.hpp"

#include <limits>
#include <type_traits>

#include "base/ascii.hpp"

namespace corvane::base {

namespace {

constexpr std::int64_t seconds_per_day = 86'400;

// Rounds towards minus infinity, where the built-in division rounds towards zero. With a = -1 and
// b = 86,400 the quotient is 0 and the remainder -1, so the result is -1: the second before the
// epoch belongs to day -1.
constexpr std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  const std::int64_t quotient = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? quotient - 1 : quotient;
}

// From the remainder, so the most negative seconds do not overflow.
constexpr std::int64_t floor_mod(std::int64_t a, std::int64_t b) {
  // The result takes the sign of b, so with a positive b it lies in [0, b): -1 modulo 86,400 is
  // 86,399.
  const std::int64_t remainder = a % b;
  return (remainder != 0 && (remainder < 0) != (b < 0)) ? remainder + b : remainder;
}

// 1900 is not a leap year and 2000 is. Only comparisons with zero are made, so negative years need
// no special case.
constexpr bool is_leap_year(std::int64_t year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

// The month must be in 1 to 12, as it indexes the table; callers check it first.
constexpr unsigned days_in_month(std::int64_t year, unsigned month) {
  constexpr unsigned lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap_year(year) ? 29 : lengths[month - 1];
}

// Days since 1970-01-01 of a proleptic Gregorian date. The calendar is counted in 400-year eras
// starting on March 1st, so the leap day is the last day of its year and month lengths follow a
// linear formula. Valid for any year whose day count fits comfortably in 64 bits.
constexpr std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day) {
  // January and February count as the last months of the year before.
  year -= month <= 2 ? 1 : 0;
  const std::int64_t era = floor_div(year, 400);
  const auto year_of_era = static_cast<unsigned>(year - era * 400);                   // [0, 399]
  // The formula gives the days before the month, counted from March: 0 for March, (153 + 2) / 5 =
  // 31 for April and (1,530 + 2) / 5 = 306 for January.
  const unsigned day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;  // [0, 365]
  const unsigned day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;  // [0, 146096]
  // Shifts the zero day from 0000-03-01 to 1970-01-01. For that date the year becomes 1969, so the
  // era is 4, the year of era 369 and the day of era 135,080; 4 * 146,097 + 135,080 = 719,468, and
  // the result is 0.
  return era * 146'097 + static_cast<std::int64_t>(day_of_era) - 719'468;
}

struct CivilDate {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

// The inverse of days_from_civil, for every 64-bit day count derived from 64-bit seconds.
constexpr CivilDate civil_from_days(std::int64_t days) {
  days += 719'468;
  const std::int64_t era = floor_div(days, 146'097);
  const auto day_of_era = static_cast<unsigned>(days - era * 146'097);  // [0, 146096]
  // Takes out the leap days so that a plain division by 365 works. The last term matters only on
  // the final day of an era: 146,096 - 100 + 4 - 1 = 145,999 gives year 399, where 146,000 would
  // give 400.
  const unsigned year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36'524 - day_of_era / 146'096) / 365;  // [0, 399]
  const unsigned day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);  // [0, 365]
  // Inverts the month formula: day 30 gives 152 / 153 = 0, still March, and day 31 gives 157 / 153
  // = 1, the first of April.
  const unsigned shifted_month = (5 * day_of_year + 2) / 153;  // [0, 11], March is 0
  const unsigned day = day_of_year - (153 * shifted_month + 2) / 5 + 1;
  const unsigned month = shifted_month < 10 ? shifted_month + 3 : shifted_month - 9;
  // Gives January and February back to the following calendar year, undoing the shift made in
  // days_from_civil.
  const std::int64_t year = static_cast<std::int64_t>(year_of_era) + era * 400 + (month <= 2 ? 1 : 0);
  return {year, month, day};
}

// Compile-time checks of the epoch, of a date just after a leap day at an era boundary, and of a
// day before the epoch, where rounding down matters.
static_assert(days_from_civil(1970, 1, 1) == 0);
static_assert(days_from_civil(2000, 3, 1) == 11'017);
static_assert(civil_from_days(-1).year == 1969 && civil_from_days(-1).month == 12 && civil_from_days(-1).day == 31);

// Instants whose year can be written as RFC 3339.
constexpr std::int64_t first_rfc3339_second = days_from_civil(0, 1, 1) * seconds_per_day;
// An exclusive bound: the first second of the year 10000.
constexpr std::int64_t end_of_rfc3339_seconds = days_from_civil(10'000, 1, 1) * seconds_per_day;

// Adds a signed delta to an instant and keeps the nanoseconds in [0, 1e9). For example,
// 200,000,000 ns plus -500,000,000 ns is -300,000,000, which becomes 700,000,000 with a carry of
// -1. The result is empty when the seconds overflow.
std::optional<UtcTime> shifted(std::int64_t seconds, std::uint32_t nanoseconds, std::int64_t delta_seconds,
                               std::int64_t delta_nanoseconds) {
  // delta_nanoseconds lies in (-1e9, 1e9), so one carry normalises the sum.
  std::int64_t total_nanoseconds = static_cast<std::int64_t>(nanoseconds) + delta_nanoseconds;
  std::int64_t carry = 0;
  if (total_nanoseconds < 0) {
    total_nanoseconds += UtcTime::nanoseconds_per_second;
    carry = -1;
  } else if (total_nanoseconds >= UtcTime::nanoseconds_per_second) {
    total_nanoseconds -= UtcTime::nanoseconds_per_second;
    carry = 1;
  }
  std::int64_t result = 0;
  // plus and minus pass two deltas that never differ in sign, so the carry cannot bring a sum that
  // has overflowed back into range.
  if (__builtin_add_overflow(seconds, delta_seconds, &result) || __builtin_add_overflow(result, carry, &result)) {
    return std::nullopt;
  }
  return UtcTime::from_unix(result, static_cast<std::uint32_t>(total_nanoseconds));
}

// A forward-only cursor over one text, good for a single read. The helpers move position_ only
// when they match, and it never passes the end of the text.
class Rfc3339Reader {
 public:
  explicit Rfc3339Reader(std::string_view text) : text_(text) {}

  tl::expected<UtcTime, std::string> read() {
    const auto year = digits(4);
    if (!year) return failure("expected a four-digit year");
    if (!eat('-')) return failure("expected '-' after the year");
    const auto month = digits(2);
    if (!month) return failure("expected a two-digit month");
    if (*month < 1 || *month > 12) return failure("month out of range");
    if (!eat('-')) return failure("expected '-' after the month");
    const auto day = digits(2);
    if (!day) return failure("expected a two-digit day");
    // The month has to be checked before this, because days_in_month uses it as an index.
    if (*day < 1 || *day > days_in_month(*year, *month)) return failure("day out of range for the month");

    if (!eat('T') && !eat('t') && !eat(' ')) return failure("expected 'T' or a space between date and time");

    const auto hour = digits(2);
    if (!hour) return failure("expected a two-digit hour");
    if (*hour > 23) return failure("hour out of range");
    if (!eat(':')) return failure("expected ':' after the hour");
    const auto minute = digits(2);
    if (!minute) return failure("expected two-digit minutes");
    if (*minute > 59) return failure("minutes out of range");
    if (!eat(':')) return failure("expected ':' after the minutes");
    const auto second = digits(2);
    if (!second) return failure("expected two-digit seconds");
    // 60 is let through for now; whether it is a valid leap second depends on the zone, which has
    // not been read yet.
    if (*second > 60) return failure("seconds out of range");

    std::uint32_t nanoseconds = 0;
    if (eat('.')) {
      std::size_t count = 0;
      for (; position_ < text_.size() && is_digit(text_[position_]); ++position_, ++count) {
        // Digits beyond nanoseconds are read and dropped: truncation, never rounding into the next second.
        if (count < 9) nanoseconds = nanoseconds * 10 + static_cast<std::uint32_t>(text_[position_] - '0');
      }
      if (count == 0) return failure("expected digits after the decimal point");
      // Scales a short fraction up to nanoseconds: ".5" leaves 5 with a count of 1, and eight more
      // factors of ten make 500,000,000. With nine or more digits nothing is left to do.
      for (; count < 9; ++count) nanoseconds *= 10;
    }

    while (eat(' ')) {
    }
    const auto offset_seconds = zone();
    if (!offset_seconds) return tl::unexpected(offset_seconds.error());
    while (position_ < text_.size() && is_white_space(text_[position_])) ++position_;
    if (position_ != text_.size()) return failure("unexpected text after the zone");

    // A leap second is placed by its 23:59:59 neighbour, then moved one second on.
    const bool leap_second = *second == 60;
    // The offset is east of UTC, so it is subtracted: 00:30:00+01:00 is 23:30:00 UTC on the day
    // before.
    std::int64_t seconds = days_from_civil(*year, *month, *day) * seconds_per_day + *hour * 3600 + *minute * 60 +
                           (leap_second ? 59 : *second) - *offset_seconds;
    if (leap_second) {
      // Tested in UTC, not local time, so 00:59:60+01:00 passes. The date is not looked up, so a
      // leap second is accepted at the end of any UTC day and becomes 00:00:00 of the next.
      if (floor_mod(seconds, seconds_per_day) != seconds_per_day - 1) {
        return failure("a leap second (:60) is only valid at 23:59 UTC");
      }
      seconds += 1;
    }
    // Has to follow the offset and the leap second, as either can leave the range:
    // 0000-01-01T00:30:00+01:00 falls in the year before 0000, and 9999-12-31T23:59:60Z lands on
    // the year 10000.
    if (seconds < first_rfc3339_second || seconds >= end_of_rfc3339_seconds) {
      return failure("year out of range 0000..9999 in UTC");
    }
    return *UtcTime::from_unix(seconds, nanoseconds);
  }

 private:
  static bool is_digit(char c) { return c >= '0' && c <= '9'; }
  static bool is_white_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

  static tl::unexpected<std::string> failure(std::string_view reason) {
    return tl::unexpected(fmt::format("invalid date-time: {}", reason));
  }

  bool eat(char c) {
    if (position_ < text_.size() && text_[position_] == c) {
      ++position_;
      return true;
    }
    return false;
  }

  // Takes exactly count digits, or nothing at all. A further digit stays in the text and fails the
  // next separator check, so a five-digit year is reported as a missing '-'.
  std::optional<unsigned> digits(std::size_t count) {
    if (text_.size() - position_ < count) return std::nullopt;
    unsigned value = 0;
    for (std::size_t i = 0; i < count; ++i) {
      const char c = text_[position_ + i];
      if (!is_digit(c)) return std::nullopt;
      value = value * 10 + static_cast<unsigned>(c - '0');
    }
    position_ += count;
    return value;
  }

  bool eat_word_ignoring_case(std::string_view word) {
    if (!base::starts_with_ignoring_case(text_.substr(position_), word)) return false;
    position_ += word.size();
    return true;
  }

  // The zone's offset east of UTC, in seconds.
  tl::expected<std::int64_t, std::string> zone() {
    if (eat_word_ignoring_case("UTC") || eat('Z') || eat('z')) return 0;
    const bool east = eat('+');
    if (!east && !eat('-')) return failure("missing zone (Z, UTC or an offset such as +01:00)");
    const auto hours = digits(2);
    if (!hours || !eat(':')) return failure("expected an offset of the form +HH:MM or -HH:MM");
    const auto minutes = digits(2);
    if (!minutes) return failure("expected an offset of the form +HH:MM or -HH:MM");
    // -00:00 is accepted and means the same as Z.
    if (*hours > 23 || *minutes > 59) return failure("offset out of range");
    const std::int64_t offset = *hours * 3600 + *minutes * 60;
    return east ? offset : -offset;
  }

  std::string_view text_;
  std::size_t position_ = 0;
};

}  // namespace

UtcTime UtcTime::from_system(std::chrono::system_clock::time_point time) {
  return from_unix_nanoseconds(std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count());
}

std::optional<UtcTime> UtcTime::from_civil(const CivilTime& civil) {
  // Years this far out overflow 64-bit seconds anyway; bounding them keeps the day count exact.
  constexpr std::int64_t year_limit = 1'000'000'000'000;
  // Must come before the day count, whose arithmetic would overflow for extreme years.
  if (civil.year < -year_limit || civil.year > year_limit) return std::nullopt;
  if (civil.month < 1 || civil.month > 12) return std::nullopt;
  if (civil.day < 1 || civil.day > days_in_month(civil.year, civil.month)) return std::nullopt;
  // Second 60 is refused here, unlike in the RFC 3339 text, which has a zone to place a leap
  // second by.
  if (civil.hour > 23 || civil.minute > 59 || civil.second > 59) return std::nullopt;
  // In 128 bits: on the first day that 64-bit seconds reach, the day's start itself lies out of range.
  const std::int64_t days = days_from_civil(civil.year, civil.month, civil.day);
  const __int128 seconds =
      static_cast<__int128>(days) * seconds_per_day + civil.hour * 3600 + civil.minute * 60 + civil.second;
  using Limits = std::numeric_limits<std::int64_t>;
  if (seconds < Limits::min() || seconds > Limits::max()) return std::nullopt;
  return from_unix(static_cast<std::int64_t>(seconds), civil.nanosecond);
}

CivilTime UtcTime::civil() const {
  // Rounding down keeps the time of day non-negative: for -1 second the day is -1 and the time
  // 86,399, which is 1969-12-31 23:59:59.
  const CivilDate date = civil_from_days(floor_div(seconds_, seconds_per_day));
  const auto time_of_day = static_cast<unsigned>(floor_mod(seconds_, seconds_per_day));
  return {date.year, date.month, date.day, time_of_day / 3600, time_of_day / 60 % 60, time_of_day % 60, nanoseconds_};
}

std::optional<std::chrono::system_clock::time_point> UtcTime::to_system() const {
  using Duration = std::chrono::system_clock::duration;
  // The count built below is in nanoseconds and is used directly as the clock's ticks, so any
  // other tick length would give a different instant.
  static_assert(std::is_same_v<Duration::period, std::nano>, "system_clock is expected to count nanoseconds");
  Duration::rep count = 0;
  if (__builtin_mul_overflow(seconds_, static_cast<Duration::rep>(nanoseconds_per_second), &count) ||
      __builtin_add_overflow(count, static_cast<Duration::rep>(nanoseconds_), &count)) {
    return std::nullopt;
  }
  return std::chrono::system_clock::time_point(Duration(count));
}

std::optional<UtcTime> UtcTime::plus(std::chrono::nanoseconds amount) const {
  // Division and remainder both round towards zero, so -1.5 s splits into -1 s and -500,000,000
  // ns, within the range that shifted expects.
  return shifted(seconds_, nanoseconds_, amount.count() / nanoseconds_per_second,
                 amount.count() % nanoseconds_per_second);
}

std::optional<UtcTime> UtcTime::minus(std::chrono::nanoseconds amount) const {
  // Both parts are far from the 64-bit limits, so negating them cannot overflow.
  return shifted(seconds_, nanoseconds_, -(amount.count() / nanoseconds_per_second),
                 -(amount.count() % nanoseconds_per_second));
}

// Negative when the argument is in fact the later instant. The difference is formed in 128 bits,
// where it cannot overflow, and is empty when it exceeds what 64-bit nanoseconds hold, about 292
// years either way.
std::optional<std::chrono::nanoseconds> UtcTime::since(UtcTime earlier) const {
  const __int128 difference =
      (static_cast<__int128>(seconds_) - earlier.seconds_) * nanoseconds_per_second +
      (static_cast<__int128>(nanoseconds_) - earlier.nanoseconds_);
  using Limits = std::numeric_limits<std::chrono::nanoseconds::rep>;
  if (difference < Limits::min() || difference > Limits::max()) return std::nullopt;
  return std::chrono::nanoseconds(static_cast<std::chrono::nanoseconds::rep>(difference));
}

std::string UtcTime::to_rfc3339() const {
  const CivilTime c = civil();
  fmt::memory_buffer out;
  if (c.year >= 0 && c.year <= 9999) {
    fmt::format_to(std::back_inserter(out), "{:04}", c.year);
  } else {
    // Years outside four digits get a sign, as in "+10000" or "-0001"; parse_rfc3339 does not read
    // these back.
    fmt::format_to(std::back_inserter(out), "{:+05}", c.year);
  }
  fmt::format_to(std::back_inserter(out), "-{:02}-{:02}T{:02}:{:02}:{:02}", c.month, c.day, c.hour, c.minute, c.second);
  // Writes the shortest of no, three, six or nine decimals that loses nothing: 500,000,000 gives
  // ".500", 250,000 gives ".000250" and 1,500 gives ".000001500".
  if (c.nanosecond % 1'000'000 == 0) {
    if (c.nanosecond != 0) fmt::format_to(std::back_inserter(out), ".{:03}", c.nanosecond / 1'000'000);
  } else if (c.nanosecond % 1'000 == 0) {
    fmt::format_to(std::back_inserter(out), ".{:06}", c.nanosecond / 1'000);
  } else {
    fmt::format_to(std::back_inserter(out), ".{:09}", c.nanosecond);
  }
  out.push_back('Z');
  return fmt::to_string(out);
}

// White space is accepted after the zone but not before the year.
tl::expected<UtcTime, std::string> UtcTime::parse_rfc3339(std::string_view text) { return Rfc3339Reader(text).read(); }

std::ostream& operator<<(std::ostream& out, const UtcTime& time) { return out << time.to_rfc3339(); }

}  // namespace corvane::base
