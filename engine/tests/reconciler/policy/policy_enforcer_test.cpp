/*
 * Checks whether a service may be restarted, as a table over restart mode, restarts already made
 * and earliest allowed time. Each row builds a config and a restart record, asks should_restart
 * under a clock fixed at noon, and compares the answer with the single log event that gives the
 * reason.
 */
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "log/capture_sink.hpp"
#include "reconciler/policy/policy_enforcer.hpp"
#include "base/clock.hpp"

namespace corvane::reconciler::policy {
namespace {

using manifest::RestartMode;

base::UtcTime at(const char* text) { return base::UtcTime::parse_rfc3339(text).value(); }

TEST(PolicyEnforcer, WeighsModeAttemptsAndEarliestTime) {
  struct Case {
    RestartMode mode;
    std::uint32_t attempts;
    std::uint32_t count;
    std::optional<const char*> next_eligible;
    bool allowed;
    std::string message;
  };
  constexpr const char* now = "2025-03-01T12:00:00Z";
  // Limited allows a restart while count is below attempts: 2 of 3 passes, 3 of 3 and 9 of 3 do
  // not, and with 0 attempts not even the first restart is allowed. Always ignores the count but
  // still has to wait for next_eligible.
  const Case cases[] = {
      {RestartMode::Never, 3, 0, std::nullopt, false, "Restarts not allowed: mode=Never, attempts=0/3"},
      // The time is not looked at once the mode refuses.
      {RestartMode::Never, 3, 0, "2025-03-01T12:00:01Z", false, "Restarts not allowed: mode=Never, attempts=0/3"},
      {RestartMode::Limited, 0, 0, std::nullopt, false, "Restarts not allowed: mode=Limited, attempts=0/0"},
      {RestartMode::Limited, 3, 2, std::nullopt, true, "Service is eligible for restart"},
      {RestartMode::Limited, 3, 3, std::nullopt, false, "Restarts not allowed: mode=Limited, attempts=3/3"},
      {RestartMode::Limited, 3, 9, std::nullopt, false, "Restarts not allowed: mode=Limited, attempts=9/3"},
      {RestartMode::Always, 3, 4000000000u, std::nullopt, true, "Service is eligible for restart"},
      {RestartMode::Limited, 3, 0, "2025-03-01T12:00:01Z", false,
       "Not eligible for restart until 2025-03-01 12:00:01 UTC"},
      {RestartMode::Always, 0, 0, "2025-03-01T12:00:00.000000001Z", false,
       "Not eligible for restart until 2025-03-01 12:00:00.000000001 UTC"},
      {RestartMode::Limited, 3, 0, now, true, "Service is eligible for restart"},
      {RestartMode::Always, 3, 0, "2025-03-01T11:59:59Z", true, "Service is eligible for restart"},
  };
  // The wall time equals `now`, so the row whose next_eligible is `now` tests the boundary: a time
  // just reached is eligible, one a nanosecond ahead is not.
  base::ManualClock clock(at(now), std::chrono::steady_clock::time_point(std::chrono::hours(1)));
  const PolicyEnforcer enforcer(clock);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // A new sink for each row, so that exactly one event can be expected below.
    log::CaptureSink capture;
    manifest::RestartConfig config;
    config.mode = c.mode;
    config.attempts = c.attempts;
    RestartInfo info;
    info.count = c.count;
    if (c.next_eligible) info.next_eligible = at(*c.next_eligible);
    EXPECT_EQ(enforcer.should_restart(config, info), c.allowed);
    const auto events = capture.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].message, c.message);
    EXPECT_EQ(events[0].level, c.allowed ? log::Level::Info : log::Level::Debug);
    EXPECT_EQ(events[0].target, "corvane::reconciler::policy");
    EXPECT_TRUE(events[0].fields.empty());
  }
}

}  // namespace
}  // namespace corvane::reconciler::policy
