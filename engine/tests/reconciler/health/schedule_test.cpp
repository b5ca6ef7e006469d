/*
 * Pins down when a health check falls due and how the times involved are written in the log. Most
 * tests set the fixture's clock, ask the checker either should_check or calculate_next_check, and
 * compare the answer with the captured log events. The last test feeds the result of one call into
 * the other, so the two have to agree on what "now" means.
 */
#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "reconciler/health/utc_display.hpp"
#include "reconciler/health/health_fixture.hpp"

namespace corvane::reconciler::health {
namespace {

using namespace std::chrono_literals;
using testing::HealthFixture;
using testing::events_named;

base::UtcTime at(const char* text) { return base::UtcTime::parse_rfc3339(text).value(); }

// The fraction is written in groups of three digits, as few as hold it exactly: .25 becomes .250,
// one microsecond takes six digits, and a whole second has no fraction at all.
TEST(UtcDisplayText, WritesDateTimeAndZoneWithTheFractionItHas) {
  EXPECT_EQ(utc_display_text(at("2025-01-01T12:00:00Z")), "2025-01-01 12:00:00 UTC");
  EXPECT_EQ(utc_display_text(at("2025-01-01T12:00:00.25Z")), "2025-01-01 12:00:00.250 UTC");
  EXPECT_EQ(utc_display_text(at("2025-01-01T12:00:00.000001Z")), "2025-01-01 12:00:00.000001 UTC");
  EXPECT_EQ(utc_display_text(at("1999-12-31T23:59:59.123456789Z")), "1999-12-31 23:59:59.123456789 UTC");
}

class Schedule : public HealthFixture {
 protected:
  HealthInfo due_at(std::optional<base::UtcTime> next_check) {
    HealthInfo health;
    health.next_check = next_check;
    return health;
  }
};

TEST_F(Schedule, NoNextCheckIsDueAtOnce) {
  EXPECT_TRUE(checker.should_check(due_at(std::nullopt)));
  auto events = events_named(capture, "No next_check time set, health check should be performed");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, log::Level::Debug);
  EXPECT_EQ(events[0].target, "corvane::reconciler::health");
  EXPECT_TRUE(events[0].fields.empty());
}

TEST_F(Schedule, DueWhenNowIsAtOrAfterNextCheck) {
  clock.set_utc(at("2025-03-01T12:00:00.5Z"));
  struct Case {
    const char* next_check;
    bool due;
  };
  // The comparison includes equality and is made to the nanosecond: a check set for exactly now is
  // due, one set a single nanosecond later is not.
  for (const Case& c : {Case{"2025-03-01T12:00:00.5Z", true}, Case{"2025-03-01T11:00:00Z", true},
                        Case{"2025-03-01T12:00:00.500000001Z", false}}) {
    SCOPED_TRACE(c.next_check);
    EXPECT_EQ(checker.should_check(due_at(at(c.next_check))), c.due);
  }
  // The capture is not cleared between the cases, so the events add up: two due ones in the order
  // of the table, and one not yet due.
  auto due = events_named(capture, "Health check is due");
  ASSERT_EQ(due.size(), 2u);
  EXPECT_EQ(due[0].field("next_check"), "2025-03-01 12:00:00.500 UTC");
  EXPECT_EQ(due[0].field("now"), "2025-03-01 12:00:00.500 UTC");
  EXPECT_EQ(due[1].field("next_check"), "2025-03-01 11:00:00 UTC");
  EXPECT_EQ(events_named(capture, "Health check not yet due").size(), 1u);
}

TEST_F(Schedule, NotYetDueReportsWholeSecondsLeft) {
  clock.set_utc(at("2025-03-01T12:00:00Z"));
  // The check is 90.5 seconds away and is reported as 90, so the half second is dropped. The
  // unhealthy status and the seven failures do not bring it forward.
  HealthInfo unhealthy = due_at(at("2025-03-01T12:01:30.5Z"));
  unhealthy.status = HealthStatus::unhealthy("Request timed out");
  unhealthy.consecutive_failures = 7;
  EXPECT_FALSE(checker.should_check(unhealthy));
  auto events = events_named(capture, "Health check not yet due");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, log::Level::Debug);
  EXPECT_EQ(events[0].field("next_check"), "2025-03-01 12:01:30.500 UTC");
  EXPECT_EQ(events[0].field("now"), "2025-03-01 12:00:00 UTC");
  EXPECT_EQ(events[0].field("seconds_until"), "90");
}

TEST_F(Schedule, NextCheckIsNowPlusTheIntervalOrTenSeconds) {
  clock.set_utc(at("2025-03-01T12:00:00Z"));
  struct Case {
    const char* interval;
    const char* expected;
  };
  // Zero is a readable interval and is kept, so the next check equals now. Text that gives no
  // usable duration, such as "soon" or "-5s", falls back to ten seconds and yields 12:00:10.
  for (const Case& c : {Case{"15s", "2025-03-01T12:00:15Z"}, Case{"1m 30s", "2025-03-01T12:01:30Z"},
                        Case{"0s", "2025-03-01T12:00:00Z"}, Case{"", "2025-03-01T12:00:10Z"},
                        Case{"soon", "2025-03-01T12:00:10Z"}, Case{"-5s", "2025-03-01T12:00:10Z"}}) {
    SCOPED_TRACE(c.interval);
    manifest::HealthCheckConfig config;
    config.interval = c.interval;
    EXPECT_EQ(checker.calculate_next_check(config), at(c.expected));
  }
  EXPECT_TRUE(capture.events().empty()) << "an unreadable interval is not reported";
}

TEST_F(Schedule, ZeroIntervalMakesTheNextCheckDueAtOnce) {
  manifest::HealthCheckConfig config;
  config.interval = "0s";
  // The clock stands still between the two calls, so the next check equals now and is due only
  // because equality counts.
  EXPECT_TRUE(checker.should_check(due_at(checker.calculate_next_check(config))));
  EXPECT_EQ(events_named(capture, "Health check is due").size(), 1u);
}

}  // namespace
}  // namespace corvane::reconciler::health
