/*
 * Checks a clock moved by hand and the process-wide clock that reads real time. The manual clock
 * keeps wall time and monotonic time as separate readings: an advance moves both by the same
 * amount, while each setter moves its own. Monotonic time may not go back or overflow, and
 * breaking that rule ends the process.
 */
#include "base/clock.hpp"

#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace corvane::base {
namespace {

using namespace std::chrono_literals;

TEST(ManualClock, MovesOnlyWhenTold) {
  ManualClock clock;
  EXPECT_EQ(clock.now_utc().to_rfc3339(), "2025-01-01T00:00:00Z");
  const auto start = clock.now_monotonic();
  EXPECT_EQ(clock.now_monotonic(), start);

  clock.advance(1500ms);
  EXPECT_EQ(clock.now_utc().to_rfc3339(), "2025-01-01T00:00:01.500Z");
  EXPECT_EQ(clock.now_monotonic() - start, 1500ms);

  // Setting the wall clock back, as a user may, leaves monotonic time alone.
  clock.set_utc(*UtcTime::parse_rfc3339("2024-06-01T00:00:00Z"));
  EXPECT_EQ(clock.now_utc().to_rfc3339(), "2024-06-01T00:00:00Z");
  EXPECT_EQ(clock.now_monotonic() - start, 1500ms);

  // The target lies ahead of the 1.5 s already reached, so the move is allowed, and the wall time
  // set above must stay.
  clock.set_monotonic(start + 1h);
  EXPECT_EQ(clock.now_monotonic() - start, 1h);
  EXPECT_EQ(clock.now_utc().to_rfc3339(), "2024-06-01T00:00:00Z");
}

TEST(ManualClock, ConcurrentAdvancesAllCount) {
  ManualClock clock;
  const UtcTime utc_start = clock.now_utc();
  const auto monotonic_start = clock.now_monotonic();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // Four threads each add 1000 steps of 1 ms, which makes 4 s; an update lost between two
    // threads would leave the sum short.
    threads.emplace_back([&clock] {
      for (int i = 0; i < 1000; ++i) {
        clock.advance(1ms);
        (void)clock.now_utc();
      }
    });
  }
  // Joining first makes the totals final, and destroying a thread that is still joinable would
  // terminate the test.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(clock.now_utc().since(utc_start), 4s);
  EXPECT_EQ(clock.now_monotonic() - monotonic_start, 4s);
}

TEST(ManualClockDeathTest, RefusesToMoveMonotonicTimeBackwards) {
  ManualClock clock;
  // The dying statement runs in a child process, so this test's own clock survives for the next
  // check.
  EXPECT_DEATH(clock.advance(-1ns), "advance by a negative amount");
  EXPECT_DEATH(clock.set_monotonic(clock.now_monotonic() - 1ns), "backwards");
  // Starting 1 ns below the largest time point makes 2 ns the smallest whole step that no longer
  // fits.
  ManualClock near_the_end(UtcTime::from_unix_seconds(0),
                           std::chrono::steady_clock::time_point(std::chrono::nanoseconds::max() - 1ns));
  EXPECT_DEATH(near_the_end.advance(2ns), "overflows");
}

TEST(SystemClock, ReadsTheRealClocks) {
  Clock& clock = system_clock();
  EXPECT_EQ(&clock, &system_clock());
  // Bracketing by the underlying clocks checks the conversion without depending on how long a call takes.
  const auto utc_before = UtcTime::from_system(std::chrono::system_clock::now());
  const auto monotonic_before = std::chrono::steady_clock::now();
  const UtcTime utc = clock.now_utc();
  const auto monotonic = clock.now_monotonic();
  const auto utc_after = UtcTime::from_system(std::chrono::system_clock::now());
  // Two readings may be equal when the clock has not ticked between them, hence no strict
  // comparison.
  EXPECT_LE(utc_before, utc);
  EXPECT_LE(utc, utc_after);
  EXPECT_LE(monotonic_before, monotonic);
  EXPECT_LE(monotonic, std::chrono::steady_clock::now());
}

}  // namespace
}  // namespace corvane::base
