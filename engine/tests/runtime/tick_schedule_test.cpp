/*
 * Drives a schedule by hand with fixed time points, so no test sleeps or reads a clock. The table
 * test alternates next_due() and fired() and compares the due times seen with the expected ones;
 * the other test covers the extremes of the period.
 */
#include "runtime/tick_schedule.hpp"

#include <vector>

#include <gtest/gtest.h>

namespace corvane::runtime {
namespace {

using namespace std::chrono_literals;
using TimePoint = TickSchedule::TimePoint;

const TimePoint kFirst = TimePoint(1000s);

struct Case {
  const char* name;
  MissedTickPolicy policy;
  // When each tick is taken, as an offset from the first tick; the tick fires at the later of this
  // and its due time.
  std::vector<std::chrono::milliseconds> taken_at;
  // The due times seen, as offsets from the first tick.
  std::vector<std::chrono::milliseconds> due;
};

TEST(TickSchedule, PlacesTicksOnTheGridAfterOverruns) {
  const std::vector<Case> cases = {
      {"on time", MissedTickPolicy::Skip, {0ms, 0ms, 0ms}, {0ms, 200ms, 400ms}},
      {"skip: an overrun fires the overdue tick, then the grid", MissedTickPolicy::Skip,
       {0ms, 450ms, 450ms, 0ms}, {0ms, 200ms, 600ms, 800ms}},
      {"skip: taken just on a grid point", MissedTickPolicy::Skip, {0ms, 400ms, 0ms}, {0ms, 200ms, 600ms}},
      {"skip: short overrun", MissedTickPolicy::Skip, {0ms, 300ms, 0ms}, {0ms, 200ms, 400ms}},
      {"burst: every missed tick fires", MissedTickPolicy::Burst, {0ms, 650ms, 650ms, 650ms, 0ms},
       {0ms, 200ms, 400ms, 600ms, 800ms}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TickSchedule schedule(kFirst, 200ms, c.policy);
    std::vector<std::chrono::milliseconds> seen;
    for (auto taken : c.taken_at) {
      const TimePoint due = schedule.next_due();
      seen.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(due - kFirst));
      // A tick can't fire before it is due, so an early taken_at means firing exactly on time. In
      // the first overrun case the 200ms tick is taken at 450ms, which passes 400ms over and makes
      // 600ms the next due time.
      schedule.fired(std::max(due, kFirst + taken));
    }
    EXPECT_EQ(seen, c.due);
  }
}

TEST(TickSchedule, SaturatesInsteadOfOverflowingAndNeverHasAZeroPeriod) {
  TickSchedule huge(kFirst, std::chrono::nanoseconds::max(), MissedTickPolicy::Skip);
  // One more period would run past the end of the clock's range, so the next due time stays pinned
  // at the maximum.
  huge.fired(kFirst);
  EXPECT_EQ(huge.next_due(), TimePoint::max());

  TickSchedule zero(kFirst, 0ns, MissedTickPolicy::Skip);
  EXPECT_EQ(zero.period(), 1ns);
  // With a period of 1ns, firing on the 10ns grid point moves on to the next one, 11ns, not to
  // 10ns again.
  zero.fired(kFirst + 10ns);
  EXPECT_EQ(zero.next_due(), kFirst + 11ns);
}

}  // namespace
}  // namespace corvane::runtime
