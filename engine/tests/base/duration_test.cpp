/*
 * Pins the reading of duration text into 64-bit nanoseconds and the writing of it back. Reading
 * adds up terms of a number and a unit, and refuses malformed text, fractions of a nanosecond and
 * sums that do not fit, each with an exact message. Writing splits a duration into terms from
 * years down to nanoseconds. A round trip ties the two together, so a unit length changed on one
 * side alone shows up.
 */
#include "base/duration.hpp"

#include <gtest/gtest.h>

#include "error/error_context.hpp"

namespace corvane::base {
namespace {

using std::chrono::nanoseconds;

// Nanoseconds in a microsecond, a millisecond and a second, so that table rows can be written as
// products.
constexpr std::int64_t us = 1'000;
constexpr std::int64_t ms = 1'000'000;
constexpr std::int64_t s = 1'000'000'000;

TEST(ParseDuration, AddsUpTerms) {
  struct Case {
    const char* text;
    std::int64_t nanoseconds;
  };
  // Unit case matters: `m` is a minute and `M` a month of 2'630'016 s, or 30.44 days; a year is
  // 365.25 days. A row with many spellings sums them, so `1y 1yr 2yrs 1year 2years` gives 7 years.
  // Only a lone `0` may go without a unit.
  const Case cases[] = {
      {"0", 0},
      {" 0 ", 0},
      {"0s", 0},
      {"0ns 0y", 0},
      {"1m 30s", 90 * s},
      {"2m", 120 * s},
      {"1h30m", 5'400 * s},
      {" \t1 h \n 30  min ", 5'400 * s},
      {"1ns", 1},
      {"1nsec 1nanos", 2},
      {"1us 1\u00b5s 1usec", 3 * us},
      {"1ms 1msec 1millis", 3 * ms},
      {"1s 1sec 2secs 1second 2seconds", 7 * s},
      {"1m 1min 2mins 1minute 2minutes", 7 * 60 * s},
      {"1h 1hr 2hrs 1hour 2hours", 7 * 3'600 * s},
      {"1d 1day 2days", 4 * 86'400 * s},
      {"1w 1wk 2wks 1week 2weeks", 7 * 604'800 * s},
      {"1M 1month 2months", 4 * 2'630'016 * s},
      {"1y 1yr 2yrs 1year 2years", 7 * 31'557'600 * s},
      {"1s 1s", 2 * s},
      {"00001s", s},
      {"1.5s", 1'500 * ms},
      {"0.5us", 500},
      {"0.001us", 1},
      {"0.000000001s", 1},
      {"1.25h", 4'500 * s},
      {"1.5M", 3'945'024 * s},
      {"0.1y", 3'155'760 * s},
      {"2.000000000000000000000000000000s", 2 * s},
      {"9223372036854775807ns", 9'223'372'036'854'775'807},
      {"292y 3M 7d 16h 6m 28s 854ms 775us 807ns", 9'223'372'036'854'775'807},
  };
  for (const Case& c : cases) {
    const auto parsed = parse_duration(c.text);
    // Stops the test here on a failed parse, because the next line reads the value.
    ASSERT_TRUE(parsed) << c.text << ": " << parsed.error().description;
    EXPECT_EQ(parsed->count(), c.nanoseconds) << c.text;
  }
}

TEST(ParseDuration, RefusesMalformedText) {
  struct Case {
    const char* text;
    const char* description;
  };
  // A unit runs on until a blank or a digit, so `1s,2s` complains about `s,` and `1sec2` about the
  // `2` that has no unit. The byte FF is shown as the replacement character EF BF BD, which keeps
  // the message valid UTF-8.
  const Case cases[] = {
      {"", "duration text is empty"},
      {"  \t", "duration text is empty"},
      {"90", "missing time unit after `90`"},
      {"00", "missing time unit after `00`"},
      {"1m 30", "missing time unit after `30`"},
      {"1 2s", "missing time unit after `1`"},
      {"1.5", "missing time unit after `1.5`"},
      {"5x", "unknown time unit `x`, supported units: ns, us, ms, s, m, h, d, w, M, y"},
      {"5S", "unknown time unit `S`, supported units: ns, us, ms, s, m, h, d, w, M, y"},
      {"5 Min", "unknown time unit `Min`, supported units: ns, us, ms, s, m, h, d, w, M, y"},
      {"1s,2s", "unknown time unit `s,`, supported units: ns, us, ms, s, m, h, d, w, M, y"},
      {"1\u03bcs", "unknown time unit `\u03bcs`, supported units: ns, us, ms, s, m, h, d, w, M, y"},  // Greek mu
      {"5\xffs", "unknown time unit `\xef\xbf\xbds`, supported units: ns, us, ms, s, m, h, d, w, M, y"},
      {"1sec2", "missing time unit after `2`"},
      {"s", "expected a number at `s`"},
      {"-5s", "expected a number at `-5s`"},
      {"+5s", "expected a number at `+5s`"},
      {".5s", "expected a number at `.5s`"},
      {"1s .5s", "expected a number at `.5s`"},
      {"5.s", "expected digits after the decimal point in `5.`"},
      {"1.5ns", "`1.5ns` is not a whole number of nanoseconds"},
      {"0.5ns", "`0.5ns` is not a whole number of nanoseconds"},
      {"0.0001us", "`0.0001us` is not a whole number of nanoseconds"},
      {"1.0000000001s", "`1.0000000001s` is not a whole number of nanoseconds"},
      {"0.00000000000000000000000000000000000001y", "`0.00000000000000000000000000000000000001y` is not a whole "
                                                    "number of nanoseconds"},
  };
  for (const Case& c : cases) {
    const auto parsed = parse_duration(c.text);
    // The count is evaluated only when the assertion fails, which is just when there is a value to
    // read.
    ASSERT_FALSE(parsed) << c.text << " read as " << parsed->count();
    EXPECT_EQ(parsed.error().description, c.description) << c.text;
  }
}

TEST(ParseDuration, OverflowIsAnErrorNeverAWrap) {
  // The first row is one past the signed 64-bit maximum, and the second is 2^64, which would wrap
  // to 0. 292 years fit and 293 do not. In `200y 200y` each term fits alone, so the addition needs
  // its own check.
  const char* const cases[] = {
      "9223372036854775808ns",
      "18446744073709551616ns",
      "99999999999999999999999999999s",
      "300y",
      "293y",
      "106751d 23h 47m 16s 854ms 775us 808ns",  // one past the maximum, only when added up
      "200y 200y",
      "9223372036854775807ns 1ns",
      "584542046090.6263y",
  };
  for (const char* text : cases) {
    const auto parsed = parse_duration(text);
    ASSERT_FALSE(parsed) << text << " read as " << parsed->count();
    EXPECT_EQ(parsed.error().description, "number is too large") << text;
  }
  // The same terms with one nanosecond less land exactly on the maximum, so the limit itself is
  // still accepted.
  EXPECT_EQ(parse_duration("106751d 23h 47m 16s 854ms 775us 807ns"), nanoseconds::max());
}

TEST(ParseDuration, ErrorsWrapIntoEngineErrors) {
  // The context goes in front of the parser's own description, which must survive unchanged at the
  // end of the text.
  const auto wrapped = error::ErrorContext::context(parse_duration("90"), "Invalid config value for timeout");
  ASSERT_FALSE(wrapped);
  EXPECT_EQ(wrapped.error().to_string(),
            "Configuration error: Invalid config value for timeout: missing time unit after `90`");
}

TEST(FormatDuration, WritesTermsLargestFirst) {
  struct Case {
    std::int64_t nanoseconds;
    const char* text;
  };
  // Weeks are not written, so 604'800 s reads 7d. 365 days fall short of a year of 365.25 days and
  // split into 11M 30d 3h 50m 24s. A single minus in front covers the whole sum, and the smallest
  // value must work although its magnitude does not fit in 64 signed bits.
  const Case cases[] = {
      {0, "0s"},
      {1, "1ns"},
      {250 * ms, "250ms"},
      {5 * s, "5s"},
      {1'500 * ms, "1s 500ms"},
      {90 * s, "1m 30s"},
      {5'400 * s, "1h 30m"},
      {86'400 * s, "1d"},
      {604'800 * s, "7d"},
      {2'630'016 * s, "1M"},
      {31'557'600 * s, "1y"},
      {31'536'000 * s, "11M 30d 3h 50m 24s"},
      {3'600 * s + 1, "1h 1ns"},
      {1 * s + 2 * ms + 3 * us + 4, "1s 2ms 3us 4ns"},
      {9'223'372'036'854'775'807, "292y 3M 7d 16h 6m 28s 854ms 775us 807ns"},
      {-1'500 * ms, "-1s 500ms"},
      {-9'223'372'036'854'775'807 - 1, "-292y 3M 7d 16h 6m 28s 854ms 775us 808ns"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(format_duration(nanoseconds(c.nanoseconds)), c.text) << c.nanoseconds;
  }
}

TEST(FormatDuration, ReadsBackAsTheSameDuration) {
  // The values sit at and next to unit boundaries, such as one second either side of a month.
  // Negative ones are left out because the parser refuses a leading minus.
  const std::int64_t values[] = {0,
                                 1,
                                 999,
                                 1'001 * us,
                                 59 * s + 999'999'999,
                                 86'399 * s,
                                 2'630'015 * s,
                                 2'630'017 * s,
                                 31'557'599 * s + 1,
                                 123'456'789'012'345'678,
                                 9'223'372'036'854'775'807};
  for (const std::int64_t value : values) {
    const std::string text = format_duration(nanoseconds(value));
    EXPECT_EQ(parse_duration(text), nanoseconds(value)) << text;
  }
}

}  // namespace
}  // namespace corvane::base
