/*
 * Checks how operations are queued by name: runs on one name follow each other, runs on different
 * names overlap, a batch takes the names that are idle, and a hook tells when a name that was
 * asked about becomes free. Most operations are held open by an event, so a test can first wait
 * until the queue has the shape it wants and only then let them end. They report into a shared
 * Trace, which the tests compare after the coroutine on the runtime has finished.
 */
#include "reconciler/controller/operation_slots.hpp"

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "runtime/async_event.hpp"
#include "runtime/runtime.hpp"
#include "runtime/run_with_deadline.hpp"
#include "runtime/with_timeout.hpp"

namespace corvane::reconciler::controller {
namespace {

using boost::asio::awaitable;
using runtime::AsyncEvent;
using runtime::testing::eventually;
using runtime::testing::run_with_deadline;
using namespace std::chrono_literals;

// What the operations saw: how many ran at once per name, and in which order they ended.
struct Trace {
  std::atomic<int> running{0};
  // The highest value `running` has reached; it stays at 1 if operations never overlapped.
  std::atomic<int> most_at_once{0};
  // Guards `ended`, which operations append to as they finish.
  std::mutex mutex;
  std::vector<std::string> ended;
};

// An operation that holds its slot until `release` is set; everything it uses it owns.
std::function<awaitable<Result<int>>()> held_until(std::shared_ptr<Trace> trace, AsyncEvent release, std::string tag,
                                                   int value) {
  // The captures live in the function object and not in the coroutine's frame, so whoever runs the
  // operation must keep the function until the coroutine ends. The event is captured by value, yet
  // set() on the test's own object releases the operation.
  return [trace, release, tag, value]() -> awaitable<Result<int>> {
    const int now = ++trace->running;
    int seen = trace->most_at_once.load();
    // Raises the maximum without a lock. A failed exchange reloads `seen`, so the loop stops once
    // the stored value is high enough: if the operation that counted 2 stores first, the one that
    // counted 1 sees 2 and leaves it.
    while (now > seen && !trace->most_at_once.compare_exchange_weak(seen, now)) {
    }
    co_await release.wait();
    --trace->running;
    std::lock_guard lock(trace->mutex);
    trace->ended.push_back(tag);
    co_return value;
  };
}

class OperationSlotsTest : public ::testing::Test {
 protected:
  runtime::Runtime runtime_;
  // Built on the runtime's executor, so it must stay declared after runtime_, which also makes it
  // go first on destruction.
  OperationSlots slots_{runtime_.executor()};
  std::shared_ptr<Trace> trace_ = std::make_shared<Trace>();
};

// Stores the outcome in a variable of the caller, so a test can spawn the run and look at the
// result later. `slots` and `out` are references and must outlive the coroutine; the name and the
// operation are its own.
awaitable<void> run_into(OperationSlots& slots, std::string name, std::function<awaitable<Result<int>>()> operation,
                         Result<int>& out) {
  out = co_await slots.run<int>(std::move(name), std::move(operation));
}

TEST_F(OperationSlotsTest, OneNameRunsOneOperationAtATimeInArrivalOrder) {
  AsyncEvent release;
  Result<int> first = 0, second = 0;
  ASSERT_TRUE(run_with_deadline(runtime_, [&]() -> awaitable<void> {
    auto executor = co_await boost::asio::this_coro::executor;
    auto a = runtime::spawn(executor, run_into(slots_, "web", held_until(trace_, release, "a", 1), first));
    // The first operation must be inside its slot before the second is spawned, or the arrival
    // order would be open.
    CO_ASSERT_TRUE(co_await eventually([&] { return trace_->running.load() == 1; }));
    auto b = runtime::spawn(executor, run_into(slots_, "web", held_until(trace_, release, "b", 2), second));
    // active() counts queued runs too: one runs and one waits. Releasing earlier could let the
    // first end before the second arrives, and the test would pass without any queueing.
    CO_ASSERT_TRUE(co_await eventually([&] { return slots_.active() == 2; }));
    release.set();
    co_await a.wait();
    co_await b.wait();
  }()));
  EXPECT_EQ(trace_->most_at_once.load(), 1);
  EXPECT_EQ(trace_->ended, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 2);
}

TEST_F(OperationSlotsTest, DifferentNamesRunTogether) {
  AsyncEvent release;
  Result<int> web = 0, api = 0;
  ASSERT_TRUE(run_with_deadline(runtime_, [&]() -> awaitable<void> {
    auto executor = co_await boost::asio::this_coro::executor;
    auto a = runtime::spawn(executor, run_into(slots_, "web", held_until(trace_, release, "web", 1), web));
    auto b = runtime::spawn(executor, run_into(slots_, "api", held_until(trace_, release, "api", 2), api));
    // Both are inside before either may end; with one slot for both names this count would never
    // be reached.
    CO_ASSERT_TRUE(co_await eventually([&] { return trace_->running.load() == 2; }));
    release.set();
    co_await a.wait();
    co_await b.wait();
  }()));
  EXPECT_EQ(trace_->most_at_once.load(), 2);
}

TEST_F(OperationSlotsTest, ACallerThatGivesUpLeavesItsOperationRunningToItsEnd) {
  AsyncEvent release;
  ASSERT_TRUE(run_with_deadline(runtime_, [&]() -> awaitable<void> {
    // The event is not set yet, so the 20 ms run out while the operation is still held.
    auto waited = co_await runtime::with_timeout(
        slots_.run<int>("web", held_until(trace_, release, "abandoned", 1)), 20ms, "start of web");
    CO_ASSERT_TRUE(!waited && waited.error().kind() == ErrorKind::Timeout);
    // The abandoned operation still holds the slot: the next one waits for it.
    Result<int> next = 0;
    auto executor = co_await boost::asio::this_coro::executor;
    auto later = runtime::spawn(executor, run_into(slots_, "web", held_until(trace_, release, "next", 2), next));
    CO_ASSERT_TRUE(co_await eventually([&] { return slots_.active() == 2; }));
    // Two are active but only the abandoned one has entered.
    EXPECT_EQ(trace_->running.load(), 1);
    release.set();
    co_await later.wait();
    co_await slots_.wait_idle();
    EXPECT_EQ(next, 2);
  }()));
  EXPECT_EQ(trace_->ended, (std::vector<std::string>{"abandoned", "next"}));
  EXPECT_EQ(slots_.active(), 0u);
}

// One operation takes the names no operation is busy with, holds them to its end (a run on one of
// them waits for it), and leaves out the busy one and a name given twice.
TEST_F(OperationSlotsTest, RunOnIdleHoldsTheFreeNamesOnlyUntilItEnds) {
  AsyncEvent release_web, release_batch;
  Result<int> web = 0, api = 0;
  std::vector<std::string> held;
  std::atomic<bool> holding{false};
  ASSERT_TRUE(run_with_deadline(runtime_, [&]() -> awaitable<void> {
    auto executor = co_await boost::asio::this_coro::executor;
    auto busy = runtime::spawn(executor, run_into(slots_, "web", held_until(trace_, release_web, "web", 1), web));
    // "web" has to be busy before the batch is spawned, or the batch would take it as well.
    CO_ASSERT_TRUE(co_await eventually([&] { return trace_->running.load() == 1; }));
    std::function<awaitable<Result<int>>(std::vector<std::string>)> batch =
        [&held, &holding, trace = trace_, release_batch](std::vector<std::string> names) -> awaitable<Result<int>> {
      held = std::move(names);
      holding = true;
      co_await release_batch.wait();
      std::lock_guard lock(trace->mutex);
      trace->ended.push_back("batch");
      co_return 3;
    };
    auto batched = runtime::spawn(
        executor, slots_.run_on_idle<int>({"api", "web", "db", "api"}, std::move(batch)));
    CO_ASSERT_TRUE(co_await eventually([&] { return holding.load(); }));
    auto later = runtime::spawn(executor, run_into(slots_, "api", held_until(trace_, release_web, "api", 2), api));
    // The four are the run on web, the batch once for each of its two names, and the queued run on
    // api.
    CO_ASSERT_TRUE(co_await eventually([&] { return slots_.active() == 4; }));
    EXPECT_EQ(trace_->running.load(), 1);  // the run on api waits for the batch
    // This event also belongs to the queued run on api, which can therefore finish as soon as the
    // batch gives the name up. Waiting for web before releasing the batch fixes the order of the
    // first two endings.
    release_web.set();
    co_await busy.wait();
    release_batch.set();
    EXPECT_EQ((co_await batched.wait()).value(), 3);
    co_await later.wait();
    co_await slots_.wait_idle();
  }()));
  // Of api, web, db, api, the busy web and the second api drop out.
  EXPECT_EQ(held, (std::vector<std::string>{"api", "db"}));
  EXPECT_EQ(trace_->ended, (std::vector<std::string>{"web", "batch", "api"}));
  EXPECT_EQ(api, 2);
  EXPECT_EQ(slots_.active(), 0u);
  EXPECT_FALSE(slots_.busy("db"));
}

// A name asked about while busy calls the hook once, when its last operation (queued ones
// included) has ended; a free name, a name nobody asked about and a second question add none.
TEST_F(OperationSlotsTest, ABusyNameAskedAboutCallsTheFreeHookOnceItsLastOperationEnds) {
  std::atomic<int> freed{0};
  slots_.set_free_hook([&freed] { ++freed; });
  AsyncEvent first_done, second_done, api_done;
  Result<int> a = 0, b = 0, c = 0, d = 0;
  ASSERT_TRUE(run_with_deadline(runtime_, [&]() -> awaitable<void> {
    auto executor = co_await boost::asio::this_coro::executor;
    // Nothing runs on web yet, so this question must not lead to a call later.
    EXPECT_FALSE(slots_.busy_noting_free("web"));
    auto first = runtime::spawn(executor, run_into(slots_, "web", held_until(trace_, first_done, "a", 1), a));
    auto second = runtime::spawn(executor, run_into(slots_, "web", held_until(trace_, second_done, "b", 2), b));
    auto other = runtime::spawn(executor, run_into(slots_, "api", held_until(trace_, api_done, "api", 3), c));
    CO_ASSERT_TRUE(co_await eventually([&] { return slots_.active() == 3; }));
    // Asked twice while two runs are on the name, yet the hook may add only one call.
    EXPECT_TRUE(slots_.busy_noting_free("web"));
    EXPECT_TRUE(slots_.busy_noting_free("web"));
    api_done.set();
    co_await other.wait();
    first_done.set();
    co_await first.wait();
    // The second run has taken over the name, so web was never free in between. The run on api has
    // ended too, but nobody asked about that name.
    CO_ASSERT_TRUE(co_await eventually([&] { return trace_->running.load() == 1; }));
    EXPECT_EQ(freed.load(), 0);
    second_done.set();
    co_await second.wait();
    // The hook may run a little after the waiter resumes, so the count is polled.
    CO_ASSERT_TRUE(co_await eventually([&] { return freed.load() == 1; }));
    // Not asked about since: the next one ends without a call.
    AsyncEvent done;
    // Set beforehand, so the operation passes its wait without being held.
    done.set();
    co_await run_into(slots_, "web", held_until(trace_, done, "d", 4), d);
    co_await slots_.wait_idle();
  }()));
  EXPECT_EQ(freed.load(), 1);
  EXPECT_FALSE(slots_.busy("web"));
}

TEST_F(OperationSlotsTest, RunsOperationsWithoutAValue) {
  ASSERT_TRUE(run_with_deadline(runtime_, [&]() -> awaitable<void> {
    std::function<awaitable<Result<void>>()> refused = []() -> awaitable<Result<void>> {
      co_return fail(CorvaneError::service_control("refused"));
    };
    auto outcome = co_await slots_.run<void>("web", std::move(refused));
    CO_ASSERT_TRUE(!outcome);
    // The operation's own error must reach the caller unchanged.
    EXPECT_EQ(outcome.error(), CorvaneError::service_control("refused"));
  }()));
}

}  // namespace
}  // namespace corvane::reconciler::controller
