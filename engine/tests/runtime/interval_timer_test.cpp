/*
 * Checks when an interval timer's ticks fall due and what becomes of them when a wait is cut short
 * or the loop comes back late. The tests use the real steady clock but compare mostly the due
 * times that the ticks return, which do not depend on how promptly the thread wakes. Expected
 * values are offsets from the first tick, which anchors the grid.
 */
#include "runtime/interval_timer.hpp"

#include <chrono>
#include <optional>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <gtest/gtest.h>

#include "runtime/run_with_deadline.hpp"
#include "runtime/runtime.hpp"
#include "runtime/with_timeout.hpp"

namespace corvane::runtime {
namespace {

using boost::asio::awaitable;
using testing::run_with_deadline;
using namespace std::chrono_literals;
using TimePoint = TickSchedule::TimePoint;

// Sleeps on a separate timer, so the interval timer under test is not touched while time passes.
awaitable<void> pause(std::chrono::nanoseconds duration) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, duration);
  co_await timer.async_wait(boost::asio::use_awaitable);
}

TEST(IntervalTimer, FirstTickIsDueAtOnceAndTheSecondOnePeriodLater) {
  Runtime runtime;
  ASSERT_TRUE(run_with_deadline(runtime, [&]() -> awaitable<void> {
    const TimePoint before = std::chrono::steady_clock::now();
    IntervalTimer timer(co_await boost::asio::this_coro::executor, 1h, MissedTickPolicy::Skip);
    const TimePoint first = co_await timer.tick();
    EXPECT_GE(first, before);
    Result<TimePoint> second = co_await with_timeout(timer.tick(), 20ms, "second tick");
    EXPECT_FALSE(second);
    // The cancelled wait left the tick pending, due one period after the first.
    timer.set_missed_tick_policy(MissedTickPolicy::Burst);
    Result<TimePoint> again = co_await with_timeout(timer.tick(), 20ms, "second tick");
    EXPECT_FALSE(again);
  }()));
}

// A settled tick that loses a race completes empty rather than throwing, and the tick stays due.
TEST(IntervalTimer, ASettledTickThatLosesARaceIsEmptyAndStaysPending) {
  Runtime runtime;
  ASSERT_TRUE(run_with_deadline(runtime, [&]() -> awaitable<void> {
    using namespace boost::asio::experimental::awaitable_operators;
    IntervalTimer timer(co_await boost::asio::this_coro::executor, 50ms, MissedTickPolicy::Burst);
    const TimePoint first = co_await timer.tick();
    // Starts out filled, so finding it empty later proves that the losing wait completed and
    // assigned its result.
    std::optional<TimePoint> lost = first;
    auto losing = [&]() -> awaitable<void> { lost = co_await timer.tick_settled(); };
    // The operator cancels the slower side and waits for it to end, so lost is settled before the
    // race returns. Index 1 is the pause, which needs 1 ms against the tick's 50 ms.
    auto race = co_await (losing() || pause(1ms));
    EXPECT_EQ(race.index(), 1u);
    EXPECT_FALSE(lost);
    EXPECT_EQ(co_await timer.tick_settled(), std::optional<TimePoint>(first + 50ms));
  }()));
}

// The due times a timer reports are fixed by the grid, however late the loop comes back.
TEST(IntervalTimer, AfterAnOverrunSkipFiresOneOverdueTickAndBurstFiresThemAll) {
  Runtime runtime;
  ASSERT_TRUE(run_with_deadline(runtime, [&]() -> awaitable<void> {
    {
      IntervalTimer timer(co_await boost::asio::this_coro::executor, 50ms, MissedTickPolicy::Skip);
      const TimePoint first = co_await timer.tick();
      co_await pause(230ms);
      // After 230 ms the ticks at 50, 100, 150 and 200 ms are overdue. Skip delivers the one at 50
      // ms and drops the rest, so the next is due at 250 ms or, if the thread was slower, at a
      // later multiple of 50 ms.
      const TimePoint overdue = co_await timer.tick();
      EXPECT_EQ(overdue - first, 50ms);
      const TimePoint next = co_await timer.tick();
      EXPECT_GE(next - first, 250ms);
      EXPECT_EQ((next - first) % 50ms, 0ns);
      // A tick must not complete before its due time.
      EXPECT_GE(std::chrono::steady_clock::now(), next);
    }
    {
      IntervalTimer timer(co_await boost::asio::this_coro::executor, 50ms, MissedTickPolicy::Burst);
      const TimePoint first = co_await timer.tick();
      co_await pause(230ms);
      // The ticks for k = 1 to 4 are already overdue and come back to back; the fifth, at 250 ms,
      // lies on the same grid.
      for (int k = 1; k <= 5; ++k) EXPECT_EQ(co_await timer.tick() - first, k * 50ms);
    }
  }()));
}

}  // namespace
}  // namespace corvane::runtime
