/*
 * Pins a UTC time held as signed 64-bit seconds since 1970 plus nanoseconds that count forward
 * from that second. The tests cover its text form, its split into calendar fields, its arithmetic
 * and its conversion to the system clock. Text is read with a strict zoned grammar and written
 * back in UTC. What does not fit comes back as an empty optional, or as a message when it was
 * text, so the edges of each range are tested from both sides.
 */
#include "base/utc_time.hpp"

#include <limits>

#include <gtest/gtest.h>

namespace corvane::base {
namespace {

using std::chrono::nanoseconds;

// The result is dereferenced unchecked, so nanos must stay below 1'000'000'000, where from_unix
// gives nullopt.
UtcTime at(std::int64_t seconds, std::uint32_t nanos = 0) { return *UtcTime::from_unix(seconds, nanos); }

// On a parse failure this records the error and hands back the epoch, so the remaining rows still
// run.
UtcTime parsed(std::string_view text) {
  const auto time = UtcTime::parse_rfc3339(text);
  EXPECT_TRUE(time.has_value()) << text << ": " << time.error();
  return time.value_or(UtcTime());
}

TEST(UtcTime, WritesTheFewestFractionDigitsThatAreExact) {
  struct Case {
    UtcTime time;
    const char* text;
  };
  // The fraction has 0, 3, 6 or 9 digits: 250'000 ns is not a whole millisecond and is written
  // .000250. One nanosecond before the epoch is second -1 with 999'999'999 ns, which gives
  // 23:59:59.999999999 of the day before.
  const Case cases[] = {
      {UtcTime(), "1970-01-01T00:00:00Z"},
      {at(1'735'732'800), "2025-01-01T12:00:00Z"},
      {at(1'735'732'800, 500'000'000), "2025-01-01T12:00:00.500Z"},
      {at(1'735'732'800, 1'000'000), "2025-01-01T12:00:00.001Z"},
      {at(1'735'732'800, 250'000), "2025-01-01T12:00:00.000250Z"},
      {at(1'735'732'800, 1'000), "2025-01-01T12:00:00.000001Z"},
      {at(1'735'732'800, 123'456'789), "2025-01-01T12:00:00.123456789Z"},
      {at(1'735'732'800, 1), "2025-01-01T12:00:00.000000001Z"},
      {UtcTime::from_unix_nanoseconds(-1), "1969-12-31T23:59:59.999999999Z"},
      {at(951'782'400), "2000-02-29T00:00:00Z"},
      {at(-62'167'219'200), "0000-01-01T00:00:00Z"},
      {at(253'402'300'799, 999'999'999), "9999-12-31T23:59:59.999999999Z"},
      // Beyond the range of 64-bit nanoseconds since the epoch.
      {at(9'223'372'037), "2262-04-11T23:47:17Z"},
      {at(32'503'680'000), "3000-01-01T00:00:00Z"},
      // Not RFC 3339 any more: the expanded year form, so the value is not misread.
      {at(253'402'300'800), "+10000-01-01T00:00:00Z"},
      {at(-62'167'219'201), "-0001-12-31T23:59:59Z"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.time.to_rfc3339(), c.text);
    // Formatting through fmt must give the same text as the method.
    EXPECT_EQ(fmt::format("{}", c.time), c.text);
  }
}

TEST(UtcTime, ReadsAnyZoneAndWritesBackInUtc) {
  struct Case {
    const char* text;
    const char* written;
  };
  // The offset is subtracted to reach UTC: 00:30 at +01:00 is 23:30 the day before, and 23:30 at
  // -05:45 is 05:15 the day after. Second 60 is judged in UTC too, so 05:29:60 at +05:30 counts as
  // 23:59:60 and is accepted.
  const Case cases[] = {
      {"2025-01-01T01:00:00+01:00", "2025-01-01T00:00:00Z"},
      {"2025-01-01 12:00:00.5z", "2025-01-01T12:00:00.500Z"},
      {"2025-01-01T12:00:00 UTC", "2025-01-01T12:00:00Z"},
      {"2025-01-01T12:00:00utc", "2025-01-01T12:00:00Z"},
      {"2025-01-01t12:00:00Z", "2025-01-01T12:00:00Z"},
      {"2025-01-01T12:00:00   Z \t\r\n", "2025-01-01T12:00:00Z"},
      {"2025-01-01T12:00:00 -00:00", "2025-01-01T12:00:00Z"},
      {"2025-01-01T12:00:00.000250Z", "2025-01-01T12:00:00.000250Z"},
      {"2025-01-01T12:00:00.123456789Z", "2025-01-01T12:00:00.123456789Z"},
      // Digits past nanoseconds are truncated, never rounded up into the next second.
      {"2025-01-01T12:00:00.9999999999999Z", "2025-01-01T12:00:00.999999999Z"},
      {"2025-01-01T00:30:00+01:00", "2024-12-31T23:30:00Z"},
      {"2024-12-31T23:30:00-05:45", "2025-01-01T05:15:00Z"},
      {"2024-02-29T00:00:00Z", "2024-02-29T00:00:00Z"},
      {"2000-02-29T00:00:00Z", "2000-02-29T00:00:00Z"},
      {"0000-01-01T00:00:00Z", "0000-01-01T00:00:00Z"},
      {"9999-12-31T23:59:59.999999999Z", "9999-12-31T23:59:59.999999999Z"},
      // A leap second is folded into the following second, as Unix time counts it.
      {"2016-12-31T23:59:60Z", "2017-01-01T00:00:00Z"},
      {"2016-12-31T23:59:60.5Z", "2017-01-01T00:00:00.500Z"},
      {"2016-12-31T15:59:60-08:00", "2017-01-01T00:00:00Z"},
      {"2017-01-01T05:29:60+05:30", "2017-01-01T00:00:00Z"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parsed(c.text).to_rfc3339(), c.written) << c.text;
  }
}

TEST(UtcTime, RefusesTextThatIsNotAZonedRfc3339DateTime) {
  // Blanks are allowed before the zone but not a tab, and white space may trail but not lead.
  // 23:59:60 at +01:00 is refused because it is 22:59:60 in UTC, not the end of a day. The year
  // limits also apply after conversion to UTC.
  const char* const cases[] = {
      "",
      "2025-01-01T12:00:00",  // no zone
      "2025-01-01",
      "2025-01-01T12:00Z",
      "25-01-01T12:00:00Z",
      "2025-1-01T12:00:00Z",
      "2025-01-01X12:00:00Z",
      "2025-00-01T12:00:00Z",
      "2025-13-01T12:00:00Z",
      "2025-01-00T12:00:00Z",
      "2025-01-32T12:00:00Z",
      "2025-04-31T12:00:00Z",
      "2025-02-29T12:00:00Z",  // not a leap year
      "2100-02-29T12:00:00Z",  // a century that is not a leap year
      "2025-01-01T24:00:00Z",
      "2025-01-01T12:60:00Z",
      "2025-01-01T12:00:61Z",
      "2025-01-01T12:00:60Z",  // a leap second away from the end of a UTC day
      "2016-12-31T23:59:60+01:00",
      "2025-01-01T12:00:00.Z",
      "2025-01-01T12:00:00,5Z",
      "2025-01-01T12:00:00+0100",
      "2025-01-01T12:00:00+1:00",
      "2025-01-01T12:00:00+24:00",
      "2025-01-01T12:00:00+01:60",
      "2025-01-01T12:00:00 GMT",
      "2025-01-01T12:00:00ZZ",
      "2025-01-01T12:00:00Z x",
      " 2025-01-01T12:00:00Z",
      "2025-01-01T12:00:00\tZ",
      "0000-01-01T00:30:00+01:00",  // year -1 in UTC
      "9999-12-31T23:30:00-01:00",  // year 10000 in UTC
      "+10000-01-01T00:00:00Z",
  };
  for (const char* text : cases) {
    const auto time = UtcTime::parse_rfc3339(text);
    // The value is read only if the check fails, that is, when the text was wrongly accepted.
    EXPECT_FALSE(time.has_value()) << text << " read as " << time.value();
    if (!time) {
      // A search limited to position 0 is a test for the prefix.
      EXPECT_EQ(time.error().rfind("invalid date-time: ", 0), 0u) << time.error();
    }
  }
  EXPECT_EQ(UtcTime::parse_rfc3339("2025-01-01T12:00:00").error(),
            "invalid date-time: missing zone (Z, UTC or an offset such as +01:00)");
}

TEST(UtcTime, CivilDatesAdvanceOneDayAtATimeFromYear0To9999) {
  // The walk takes 3'652'425 steps, the days in 10'000 Gregorian years, and so meets each kind of
  // leap and common year.
  std::optional<UtcTime> time = UtcTime::from_civil({0, 1, 1});
  ASSERT_TRUE(time);
  CivilTime previous = time->civil();
  for (;;) {
    time = time->plus(std::chrono::hours(24));
    ASSERT_TRUE(time);
    const CivilTime civil = time->civil();
    // Leaves time on the first day past the range, which the check after the loop relies on.
    if (civil.year == 10'000) break;
    // The next day is either one higher in the same month or the first of the following month,
    // with December leading to January of the next year.
    const bool same_month = civil.year == previous.year && civil.month == previous.month &&
                            civil.day == previous.day + 1;
    const bool next_month = civil.day == 1 && ((civil.year == previous.year && civil.month == previous.month + 1) ||
                                               (civil.year == previous.year + 1 && civil.month == 1 &&
                                                previous.month == 12));
    ASSERT_TRUE(same_month || next_month) << *time;
    if (next_month) {
      // When a month ends, its last day must match its length: February 2000 ends on the 29th and
      // February 2100 on the 28th.
      const bool leap = previous.year % 4 == 0 && (previous.year % 100 != 0 || previous.year % 400 == 0);
      constexpr unsigned lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
      ASSERT_EQ(previous.day, previous.month == 2 && leap ? 29u : lengths[previous.month - 1]) << *time;
    }
    // The fields must lead back to the same instant, so both directions of the conversion are
    // checked for each day.
    ASSERT_EQ(UtcTime::from_civil(civil), time);
    previous = civil;
  }
  EXPECT_EQ(time->to_rfc3339(), "+10000-01-01T00:00:00Z");
}

TEST(UtcTime, CivilFieldsRoundTripAtTheLimitsOf64BitSeconds) {
  constexpr auto min = std::numeric_limits<std::int64_t>::min();
  constexpr auto max = std::numeric_limits<std::int64_t>::max();
  // The extremes are where turning seconds into days and back could overflow in an intermediate
  // step; the halves and thirds cover distant dates in between.
  for (const UtcTime time : {at(min), at(max, 999'999'999), at(-1), at(min / 2), at(max / 3, 7)}) {
    EXPECT_EQ(UtcTime::from_civil(time.civil()), time) << time;
  }
  EXPECT_EQ(at(max).civil().year, 292'277'026'596);
  EXPECT_EQ(at(max).to_rfc3339(), "+292277026596-12-04T15:30:07Z");
  EXPECT_EQ(at(min).to_rfc3339(), "-292277022657-01-27T08:29:52Z");
}

TEST(UtcTime, FromCivilRefusesFieldsOutOfRange) {
  // The last nanosecond of a leap day is accepted, which shows that the refusals below are about
  // the limits.
  EXPECT_EQ(UtcTime::from_civil({2024, 2, 29, 23, 59, 59, 999'999'999}), at(1'709'251'199, 999'999'999));
  // The first eight rows each push one field just out of range. Second 60 is refused here although
  // the parser takes it as a leap second, and the last two rows have valid fields in years too far
  // away for 64-bit seconds.
  const CivilTime cases[] = {
      {2025, 2, 29}, {2025, 0, 1}, {2025, 13, 1}, {2025, 1, 0},       {2025, 1, 1, 24},
      {2025, 1, 1, 0, 60}, {2025, 1, 1, 0, 0, 60}, {2025, 1, 1, 0, 0, 0, 1'000'000'000},
      {292'277'026'597, 1, 1},  // past the last second that 64 bits hold
      {-1'000'000'000'001, 1, 1},
  };
  for (const CivilTime& civil : cases) {
    EXPECT_FALSE(UtcTime::from_civil(civil)) << civil.year << "-" << civil.month << "-" << civil.day;
  }
}

TEST(UtcTime, ArithmeticCarriesAcrossSecondsAndReportsOverflow) {
  constexpr auto max_seconds = std::numeric_limits<std::int64_t>::max();
  constexpr auto min_seconds = std::numeric_limits<std::int64_t>::min();
  const UtcTime base = at(100, 700'000'000);

  // 100.7 s plus 0.4 s carries into second 101, while 100.7 s minus 0.8 s borrows and leaves 99
  // with 900'000'000 ns.
  EXPECT_EQ(base.plus(nanoseconds(400'000'000)), at(101, 100'000'000));
  EXPECT_EQ(base.plus(nanoseconds(-800'000'000)), at(99, 900'000'000));
  EXPECT_EQ(base.minus(nanoseconds(800'000'000)), at(99, 900'000'000));
  EXPECT_EQ(base.minus(nanoseconds(-300'000'000)), at(101));
  EXPECT_EQ(base.plus(std::chrono::seconds(-200)), at(-100, 700'000'000));
  // The smallest duration cannot be negated in 64 bits, so subtracting it cannot be done as adding
  // its negative. The right answer is 2^63 ns, or 9'223'372'036 s and 854'775'808 ns.
  EXPECT_EQ(at(0).minus(nanoseconds::min()), at(9'223'372'036, 854'775'808));
  EXPECT_EQ(at(0).plus(nanoseconds::min()), UtcTime::from_unix_nanoseconds(nanoseconds::min().count()));

  // Here the carry out of the nanoseconds overflows the seconds; one nanosecond earlier the same
  // addition still fits.
  EXPECT_EQ(at(max_seconds, 999'999'999).plus(nanoseconds(1)), std::nullopt);
  EXPECT_EQ(at(max_seconds, 999'999'998).plus(nanoseconds(1)), at(max_seconds, 999'999'999));
  EXPECT_EQ(at(min_seconds).minus(nanoseconds(1)), std::nullopt);
  EXPECT_EQ(at(min_seconds).plus(nanoseconds(-1)), std::nullopt);
  EXPECT_EQ(at(min_seconds, 1).minus(nanoseconds(1)), at(min_seconds));

  EXPECT_EQ(at(101, 100'000'000).since(base), nanoseconds(400'000'000));
  EXPECT_EQ(base.since(at(101, 100'000'000)), nanoseconds(-400'000'000));
  // The range of a difference is lopsided: 2^63 - 1 ns is the most that fits forwards, while
  // backwards 2^63 ns still fits.
  EXPECT_EQ(at(9'223'372'036, 854'775'807).since(at(0)), nanoseconds::max());
  EXPECT_EQ(at(9'223'372'036, 854'775'808).since(at(0)), std::nullopt);
  EXPECT_EQ(at(0).since(at(9'223'372'036, 854'775'808)), nanoseconds::min());
  EXPECT_EQ(at(max_seconds).since(at(min_seconds)), std::nullopt);
}

TEST(UtcTime, OrdersBySecondsThenNanoseconds) {
  // Second -1 with 999'999'999 ns is a single nanosecond before 0, so comparing the seconds first
  // gives the right order below zero too.
  EXPECT_LT(at(-1, 999'999'999), at(0));
  EXPECT_LT(at(5, 1), at(5, 2));
  EXPECT_LT(at(5, 999'999'999), at(6, 0));
  EXPECT_EQ(at(5, 3), at(5, 3));
  EXPECT_EQ(UtcTime::from_unix(5, 1'000'000'000), std::nullopt);
}

TEST(UtcTime, ConvertsFromAndToSystemClock) {
  using std::chrono::system_clock;
  // Seconds round down, not towards zero: -1'500'000'001 ns becomes second -2 plus 499'999'999 ns,
  // which keeps the nanoseconds from going negative.
  const system_clock::time_point before_epoch(nanoseconds(-1'500'000'001));
  EXPECT_EQ(UtcTime::from_system(before_epoch), at(-2, 499'999'999));
  EXPECT_EQ(UtcTime::from_system(before_epoch).to_system(), before_epoch);
  EXPECT_EQ(at(9'223'372'036, 854'775'807).to_system(), system_clock::time_point(nanoseconds::max()));
  // One nanosecond past what the system clock's 64-bit count holds gives no value instead of a
  // wrapped one.
  EXPECT_EQ(at(9'223'372'036, 854'775'808).to_system(), std::nullopt);
}

}  // namespace
}  // namespace corvane::base
