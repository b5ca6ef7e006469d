/*
 * Checks what a task handle reports about a spawned coroutine and what cancelling, dropping or
 * abandoning it does to the task. Small coroutines stand for the ways a task can end: with a
 * value, with an error result, by an exception, or only when something outside lets it go. Those
 * that block set an event first, so a test acts only once the task is known to be running.
 * Outcomes come back through the handle's wait as a Result, and long limits make a cancel that
 * does not work show up as an overrun.
 */
#include "runtime/task_handle.hpp"

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>

#include <boost/asio/steady_timer.hpp>
#include <gtest/gtest.h>

#include "runtime/async_rw_lock.hpp"
#include "runtime/async_event.hpp"
#include "runtime/cancellation_token.hpp"
#include "runtime/run_with_deadline.hpp"
#include "runtime/runtime.hpp"
#include "runtime/sleep_for.hpp"
#include "runtime/spawn.hpp"
#include "runtime/with_timeout.hpp"

namespace corvane::runtime {
namespace {

using boost::asio::awaitable;
using testing::run_with_deadline;
using namespace std::chrono_literals;

awaitable<int> answer() { co_return 42; }

awaitable<void> nothing() { co_return; }

awaitable<Result<std::string>> refusal() { co_return fail(CorvaneError::config("no such key")); }

// The unreachable co_return is what makes this function a coroutine. Without it the exception
// would leave the call itself, before spawn had a task to run.
awaitable<void> faulty() {
  throw std::runtime_error("disk on fire");
  co_return;
}

// The expiry is the clock's largest time point, so the wait ends by cancellation or not at all.
awaitable<void> wait_on_timer(AsyncEvent started) {
  boost::asio::steady_timer forever(co_await boost::asio::this_coro::executor,
                                    boost::asio::steady_timer::time_point::max());
  started.set();
  co_await forever.async_wait(boost::asio::use_awaitable);
}

awaitable<void> wait_on_token(AsyncEvent started, CancellationToken unrelated) {
  started.set();
  co_await unrelated.cancelled();
}

// The event is set before the lock is requested, because the test keeps a reader in and the
// request is not expected to be granted.
awaitable<void> wait_for_write(AsyncEvent started, AsyncRwLock& lock) {
  started.set();
  auto guard = co_await lock.write();
}

// Counts completed sleeps. The sleep returns false once the stop token is cancelled, so the loop
// is left through its condition and the task returns a value instead of failing.
awaitable<int> loop_until_stopped(AsyncEvent started, CancellationToken stop) {
  int rounds = 0;
  started.set();
  while (co_await sleep_for(1h, stop)) ++rounds;
  co_return rounds;
}

awaitable<void> finish_when(CancellationToken go, AsyncEvent finished) {
  co_await go.cancelled();
  finished.set();
}

TEST(TaskHandle, ReportsWhatTheTaskReturned) {
  Runtime runtime;
  ASSERT_TRUE(run_with_deadline(runtime, [&]() -> awaitable<void> {
    auto valued = spawn(runtime.executor(), answer(), "answer");
    Result<int> value = co_await valued.wait();
    CO_ASSERT_TRUE(value);
    EXPECT_EQ(*value, 42);
    EXPECT_TRUE(valued.done());

    // The handle is a temporary, but it lives until the whole statement, including the awaited
    // wait, is done.
    Result<void> done = co_await spawn(runtime.executor(), nothing()).wait();
    EXPECT_TRUE(done);

    // A task that returns a Result reports that Result itself.
    Result<std::string> refused = co_await spawn(runtime.executor(), refusal()).wait();
    CO_ASSERT_TRUE(!refused);
    EXPECT_EQ(refused.error().to_string(), "Configuration error: no such key");
  }()));
}

TEST(TaskHandle, ReportsAnExceptionAsAProcessErrorAndTheProcessCarriesOn) {
  Runtime runtime;
  ASSERT_TRUE(run_with_deadline(runtime, [&]() -> awaitable<void> {
    auto handle = spawn(runtime.executor(), faulty(), "faulty");
    Result<void> outcome = co_await handle.wait();
    CO_ASSERT_TRUE(!outcome);
    EXPECT_EQ(outcome.error().kind(), ErrorKind::Process);
    EXPECT_EQ(outcome.error().to_string(), "Process error: task 'faulty' failed: disk on fire");
    // The stored outcome stays; a second wait sees the same.
    Result<void> again = co_await handle.wait();
    CO_ASSERT_TRUE(!again);
    EXPECT_EQ(again.error(), outcome.error());

    // Nobody waits for this one: its exception must not reach the io threads either.
    spawn(runtime.executor(), faulty(), "unobserved");
    // Runs after the unobserved failure was spawned and still delivers its value, so the runtime
    // goes on serving tasks.
    Result<int> after = co_await spawn(runtime.executor(), answer()).wait();
    EXPECT_EQ(after, 42);
  }()));
}

TEST(TaskHandle, CancelEndsATaskWhateverItIsWaitingOn) {
  Runtime runtime;
  AsyncRwLock lock;
  CancellationToken unrelated;
  // Holds a function that spawns rather than a running task, so each task starts inside the loop,
  // after the reader guard has been taken.
  struct Case {
    const char* waits_on;
    std::function<TaskHandle<void>(AsyncEvent)> start;
  };
  const Case cases[] = {
      {"a timer", [&](AsyncEvent started) { return spawn(runtime.executor(), wait_on_timer(started), "timer"); }},
      {"a token", [&](AsyncEvent started) { return spawn(runtime.executor(), wait_on_token(started, unrelated), "token"); }},
      {"a lock", [&](AsyncEvent started) { return spawn(runtime.executor(), wait_for_write(started, lock), "lock"); }},
  };
  ASSERT_TRUE(run_with_deadline(runtime, [&]() -> awaitable<void> {
    // Must be held through the whole loop: without it the write in the lock case would be granted
    // and the task would end normally.
    auto reader = co_await lock.read();
    for (const Case& c : cases) {
      AsyncEvent started;
      TaskHandle<void> handle = c.start(started);
      co_await started.wait();
      EXPECT_FALSE(handle.done()) << c.waits_on;
      handle.cancel();
      // An hour's limit: only a cancel that does not work trips the test's deadline.
      Result<void> ended = co_await with_timeout(handle.wait(), 1h, "cancelled task");
      EXPECT_FALSE(ended) << c.waits_on;
      if (!ended) {
        EXPECT_EQ(ended.error().to_string(), fmt::format("Process error: task '{}' was cancelled", handle.name()));
      }
    }
    // The cancelled tasks have also left the queues of the token and the lock.
    EXPECT_EQ(unrelated.waiting(), 0u);
    EXPECT_EQ(lock.waiting(), 0u);
  }()));
}

TEST(TaskHandle, CancelStopsALoopThroughItsTokenAndTheLoopEndsNormally) {
  Runtime runtime;
  ASSERT_TRUE(run_with_deadline(runtime, [&]() -> awaitable<void> {
    AsyncEvent started;
    // Passing a callable that takes a token, instead of a ready coroutine, connects the handle's
    // cancel to the task: the loop receives the token that the cancel triggers and can finish by
    // itself.
    auto loop = spawn(runtime.executor(), [&](CancellationToken stop) { return loop_until_stopped(started, stop); },
                      "loop");
    co_await started.wait();
    loop.cancel();
    loop.cancel();  // harmless
    Result<int> rounds = co_await loop.wait();
    // A value and not an error, unlike the cancelled tasks above; it is 0 because the first
    // one-hour sleep was cut short.
    EXPECT_EQ(rounds, 0);
  }()));
}

TEST(TaskHandle, DroppingTheHandleLeavesTheTaskRunning) {
  Runtime runtime;
  ASSERT_TRUE(run_with_deadline(runtime, [&]() -> awaitable<void> {
    CancellationToken go;
    AsyncEvent finished;
    {
      auto handle = spawn(runtime.executor(), finish_when(go, finished), "orphan");
    }
    // The task is still waiting for its token at this point, so the event can only be set by the
    // cancel that follows.
    EXPECT_FALSE(finished.is_set());
    go.cancel();
    // Had dropping the handle ended the task, the event would stay unset and the test would
    // overrun its deadline.
    co_await finished.wait();
  }()));
}

TEST(TaskHandle, AWaitThatTimesOutLeavesTheTaskRunning) {
  Runtime runtime;
  ASSERT_TRUE(run_with_deadline(runtime, [&]() -> awaitable<void> {
    CancellationToken go;
    AsyncEvent finished;
    auto handle = spawn(runtime.executor(), finish_when(go, finished), "slow");
    // The time-out gives up this wait alone. The task keeps waiting for its token, and a later
    // wait on the same handle receives its real outcome.
    Result<void> early = co_await with_timeout(handle.wait(), 10ms, "slow task");
    CO_ASSERT_TRUE(!early);
    EXPECT_EQ(early.error().kind(), ErrorKind::Timeout);
    EXPECT_FALSE(handle.done());
    go.cancel();
    Result<void> late = co_await handle.wait();
    EXPECT_TRUE(late);
    EXPECT_TRUE(finished.is_set());
  }()));
}

}  // namespace
}  // namespace corvane::runtime
