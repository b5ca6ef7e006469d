/*
 * Runs with_timeout around small coroutines that wait forever, return at once, fail or throw, and
 * checks what the caller gets back. The tests run their bodies on a Runtime through
 * run_with_deadline, so a wait that is never cancelled fails the test instead of hanging it. The
 * waiting coroutines take a shared_ptr, and a weak_ptr kept outside shows whether the cancelled
 * operation's frame is really gone.
 */
#include "runtime/with_timeout.hpp"

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <gtest/gtest.h>

#include "runtime/async_rw_lock.hpp"
#include "runtime/async_semaphore.hpp"
#include "runtime/cancellation_token.hpp"
#include "runtime/run_with_deadline.hpp"
#include "runtime/runtime.hpp"
#include "runtime/spawn.hpp"

namespace corvane::runtime {
namespace {

using boost::asio::awaitable;
using testing::run_with_deadline;
using namespace std::chrono_literals;

// The pointer has no name because it is never read: the coroutine frame owns it, so it is released
// when the frame is destroyed.
awaitable<void> hold_until_cancelled(std::shared_ptr<int>, CancellationToken never_cancelled) {
  co_await never_cancelled.cancelled();
}

awaitable<void> hold_on_timer(std::shared_ptr<int>) {
  // A timer set to the maximum time point doesn't expire in practice, so the wait ends by
  // cancellation.
  boost::asio::steady_timer forever(co_await boost::asio::this_coro::executor,
                                    boost::asio::steady_timer::time_point::max());
  co_await forever.async_wait(boost::asio::use_awaitable);
}

awaitable<void> hold_on_permit(std::shared_ptr<int>, AsyncSemaphore& exhausted) {
  auto permit = co_await exhausted.acquire();
}

awaitable<void> hold_on_read(std::shared_ptr<int>, AsyncRwLock& written) { auto guard = co_await written.read(); }

awaitable<void> hold_on_write(std::shared_ptr<int>, AsyncRwLock& written) { auto guard = co_await written.write(); }

awaitable<int> answer() { co_return 42; }

awaitable<void> nothing() { co_return; }

awaitable<Result<int>> refusal() { co_return fail(CorvaneError::config("no such key")); }

// The co_return after the throw is never reached, but it makes this function a coroutine, so the
// exception comes out when the result is awaited and not when boom() is called.
awaitable<int> boom() {
  throw std::runtime_error("boom");
  co_return 0;
}

TEST(WithTimeout, CancelsAnOperationThatNeverCompletesAndReleasesWhatItHeld) {
  Runtime runtime;
  CancellationToken never_cancelled;
  // With no permits to give, acquire() has to wait.
  AsyncSemaphore exhausted(0);
  AsyncRwLock written;
  struct Case {
    const char* waits_on;
    std::function<awaitable<void>(std::shared_ptr<int>)> start;
  };
  const Case cases[] = {
      {"a token", [&](auto held) { return hold_until_cancelled(std::move(held), never_cancelled); }},
      {"a timer", [&](auto held) { return hold_on_timer(std::move(held)); }},
      {"a semaphore", [&](auto held) { return hold_on_permit(std::move(held), exhausted); }},
      {"a read lock", [&](auto held) { return hold_on_read(std::move(held), written); }},
      {"a write lock", [&](auto held) { return hold_on_write(std::move(held), written); }},
  };
  ASSERT_TRUE(run_with_deadline(runtime, [&]() -> awaitable<void> {
    // Held for the whole loop, so both the read and the write case find the lock taken and must
    // queue.
    auto writer = co_await written.write();
    for (const Case& c : cases) {
      auto held = std::make_shared<int>(0);
      // Taken before the pointer is moved into the operation, which is then its sole owner.
      std::weak_ptr<int> watch = held;
      Result<void> outcome = co_await with_timeout(c.start(std::move(held)), 10ms, "waiting for nothing");
      EXPECT_FALSE(outcome) << c.waits_on;
      // There is no error to inspect on success; moving on still lets the remaining waits be
      // tested.
      if (outcome) continue;
      EXPECT_EQ(outcome.error().kind(), ErrorKind::Timeout) << c.waits_on;
      EXPECT_EQ(outcome.error().to_string(), "Operation timed out: waiting for nothing") << c.waits_on;
      EXPECT_TRUE(watch.expired()) << "the operation waiting on " << c.waits_on << " still holds its state";
    }
    // Cancelled waiters must also have left the queues; a leftover entry would show up as a count
    // above zero.
    EXPECT_EQ(never_cancelled.waiting(), 0u);
    EXPECT_EQ(exhausted.waiting(), 0u);
    EXPECT_EQ(written.waiting(), 0u);
  }()));
}

TEST(WithTimeout, PassesThroughWhatAQuickOperationReturns) {
  Runtime runtime;
  ASSERT_TRUE(run_with_deadline(runtime, [&]() -> awaitable<void> {
    Result<int> value = co_await with_timeout(answer(), 1h, "answer");
    // Googletest's own ASSERT macros use a plain return, which a coroutine may not contain.
    CO_ASSERT_TRUE(value);
    EXPECT_EQ(*value, 42);

    Result<void> done = co_await with_timeout(nothing(), 1h, "nothing");
    EXPECT_TRUE(done);

    // Flattened: the operation's own error, not a Result inside a Result.
    Result<int> refused = co_await with_timeout(refusal(), 1h, "refusal");
    CO_ASSERT_TRUE(!refused);
    EXPECT_EQ(refused.error().to_string(), "Configuration error: no such key");
  }()));
}

TEST(WithTimeout, RethrowsAnExceptionAtOnceInsteadOfWaitingForTheLimit) {
  Runtime runtime;
  ASSERT_TRUE(run_with_deadline(runtime, [&]() -> awaitable<void> {
    std::string caught;
    try {
      // With an hour's limit, a with_timeout that kept waiting would trip the test's deadline.
      (void)co_await with_timeout(boom(), 1h, "boom");
    } catch (const std::runtime_error& error) {
      caught = error.what();
    }
    EXPECT_EQ(caught, "boom");
  }()));
}

// The time limit's timer completes without throwing when cancelled; a cancelled caller must still
// end cancelled rather than with a time-out it never reached.
TEST(WithTimeout, ACancelledCallerEndsCancelledNotTimedOut) {
  Runtime runtime;
  ASSERT_TRUE(run_with_deadline(runtime, [&]() -> awaitable<void> {
    auto held = std::make_shared<int>(0);
    std::weak_ptr<int> watch = held;
    auto waiting = spawn(runtime.executor(), with_timeout(hold_on_timer(std::move(held)), 1h, "held"), "waiting");
    // Posting to the executor and awaiting it gives the spawned operation a turn to reach its
    // timer, so that the cancel can meet a wait already under way.
    co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
    waiting.cancel();
    Result<void> outcome = co_await waiting.wait();
    CO_ASSERT_TRUE(!outcome);
    EXPECT_NE(outcome.error().kind(), ErrorKind::Timeout) << outcome.error();
    EXPECT_EQ(outcome.error().to_string().find("timed out"), std::string::npos) << outcome.error();
    // Cancelling from outside must free the operation's frame too, just as reaching the limit
    // does.
    EXPECT_TRUE(watch.expired());
  }()));
}

}  // namespace
}  // namespace corvane::runtime
