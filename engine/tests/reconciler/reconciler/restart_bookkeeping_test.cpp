/*
 * Checks how advance_restart_record turns one restart record into the next. The count goes up by
 * one and stops at its type's limit, the wait before the next eligible restart doubles with the
 * previous count up to a maximum, and the number of consecutive failures passes through unchanged.
 * The current time is a fixed argument, so the expected times are exact sums.
 */
#include "reconciler/reconciler/restart_bookkeeping.hpp"

#include <limits>

#include <gtest/gtest.h>

#include "reconciler/sample_markers.hpp"

namespace corvane::reconciler::reconciler {
namespace {

using namespace std::chrono_literals;
using corvane::reconciler::testing::at;

TEST(RestartBookkeepingTest, DoublesTheDelayPerPreviousRestartUpToTheMaximum) {
  const base::UtcTime now = at("2025-06-01T10:00:00Z");
  const config::ReconcilerLimits limits;
  struct Case {
    std::uint32_t previous_count;
    std::string delay;
    std::string max_delay;
    std::chrono::nanoseconds wait;
  };
  // With 10s and a previous count of 3 the wait is 10 * 2^3 = 80 s; with 5 it would be 320 s and
  // is cut to 300 s. The largest count here is one below the type's limit, so the loop's count + 1
  // does not wrap.
  const std::vector<Case> cases = {
      {0, "10s", "5m", 10s},
      {1, "10s", "5m", 20s},
      {3, "10s", "5m", 80s},
      {5, "10s", "5m", 5min},
      {40, "10s", "5m", 5min},  // 10 s * 2^40 overflows on the way: the maximum
      {std::numeric_limits<std::uint32_t>::max() - 1, "1ns", "1h", 1h},
      {0, "soon", "later", 15s},  // texts that do not parse: 15 s and 5 m
      {6, "soon", "later", 5min},
      {2, "1m", "30s", 30s},  // a delay above its maximum is the maximum
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.previous_count) + " " + c.delay + " " + c.max_delay);
    const RestartInfo previous{c.previous_count, std::nullopt, std::nullopt, 4};
    const manifest::RestartConfig config{manifest::RestartMode::Limited, 3, c.delay, c.max_delay};
    const RestartInfo next = advance_restart_record(previous, config, now, limits);
    EXPECT_EQ(next.count, c.previous_count + 1);
    EXPECT_EQ(next.last_restart, now);
    EXPECT_EQ(next.next_eligible, now.plus(c.wait));
    EXPECT_EQ(next.consecutive_failures, 4u);
  }
}

TEST(RestartBookkeepingTest, TheCountStopsAtItsLargestValue) {
  const RestartInfo previous{std::numeric_limits<std::uint32_t>::max(), std::nullopt, std::nullopt, 0};
  const RestartInfo next = advance_restart_record(previous, {}, at("2025-06-01T10:00:00Z"), {});
  EXPECT_EQ(next.count, std::numeric_limits<std::uint32_t>::max());
}

}  // namespace
}  // namespace corvane::reconciler::reconciler
