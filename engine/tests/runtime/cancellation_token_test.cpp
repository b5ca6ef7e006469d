#include "runtime/cancellation_token.hpp"

#include <atomic>
#include <thread>
#include <vector>

#include <boost/asio/error.hpp>
#include <gtest/gtest.h>

#include "runtime/run_with_deadline.hpp"
#include "runtime/runtime.hpp"
#include "runtime/sleep_for.hpp"
#include "runtime/spawn.hpp"
#include "runtime/with_timeout.hpp"

namespace corvane::runtime {
namespace {

using boost::asio::awaitable;
using testing::eventually;
using testing::run_with_deadline;
using namespace std::chrono_literals;

awaitable<void> count_when_cancelled(CancellationToken token, std::atomic<int>& woken) {
  co_await token.cancelled();
  ++woken;
}

TEST(CancellationToken, WakesWaitersRegisteredBeforeAndAfterTheCancel) {
  Runtime runtime;
  ASSERT_TRUE(run_with_deadline(runtime, [&]() -> awaitable<void> {
    CancellationToken token;
    const CancellationToken copy = token;
    std::atomic<int> woken = 0;
    std::vector<TaskHandle<void>> before;
    for (int i = 0; i < 8; ++i) before.push_back(spawn(runtime.executor(), count_when_cancelled(token, woken)));
    CO_ASSERT_TRUE(co_await eventually([&] { return token.waiting() == 8; }));
    EXPECT_FALSE(copy.is_cancelled());

    // From a thread that is not an io thread, as the shell's signal handling does.
    std::thread([copy] { copy.cancel(); }).join();
    EXPECT_TRUE(token.is_cancelled());
    for (auto& task : before) EXPECT_TRUE(co_await task.wait());
    EXPECT_EQ(woken, 8);

    co_await token.cancelled();
    co_await spawn(runtime.executor(), count_when_cancelled(copy, woken)).wait();
    EXPECT_EQ(woken, 9);
    token.cancel();  // idempotent
    EXPECT_EQ(token.waiting(), 0u);
  }()));
}

TEST(CancellationToken, AWaiterThatGivesUpLeavesTheQueue) {
  Runtime runtime;
  ASSERT_TRUE(run_with_deadline(runtime, [&]() -> awaitable<void> {
    CancellationToken token;
    Result<void> outcome = co_await with_timeout(token.cancelled(), 5ms, "token");
    EXPECT_FALSE(outcome);
    EXPECT_EQ(token.waiting(), 0u);
    EXPECT_FALSE(token.is_cancelled());
  }()));
}

// The settled wait hands its outcome back as a value: none once the token is cancelled,
// operation_aborted when the wait itself is given up, which also takes it off the queue.
TEST(CancellationToken, SettledWaitGivesItsCancellationAsAValue) {
  Runtime runtime;
  ASSERT_TRUE(run_with_deadline(runtime, [&]() -> awaitable<void> {
    CancellationToken token;
    auto waiter = spawn(runtime.executor(), token.cancelled_settled(), "settled waiter");
    CO_ASSERT_TRUE(co_await eventually([&] { return token.waiting() == 1; }));
    waiter.cancel();
    Result<boost::system::error_code> ended = co_await waiter.wait();
    CO_ASSERT_TRUE(ended);
    EXPECT_EQ(*ended, boost::asio::error::operation_aborted);
    EXPECT_EQ(token.waiting(), 0u);

    token.cancel();
    EXPECT_EQ(co_await token.cancelled_settled(), boost::system::error_code{});
  }()));
}

TEST(SleepFor, IsTrueWhenTheTimePassedAndFalseOnceCancelled) {
  Runtime runtime;
  ASSERT_TRUE(run_with_deadline(runtime, [&]() -> awaitable<void> {
    CancellationToken token;
    EXPECT_TRUE(co_await sleep_for(1ms, token));

    // An hour's sleep: only a cancel that does not wake it trips the test's deadline.
    auto sleeper = spawn(runtime.executor(), sleep_for(1h, token), "sleeper");
    CO_ASSERT_TRUE(co_await eventually([&] { return token.waiting() == 1; }));
    token.cancel();
    EXPECT_EQ(co_await sleeper.wait(), false);

    EXPECT_FALSE(co_await sleep_for(1h, token));

    // A cancelled task's sleep returns false too, instead of throwing.
    auto cancelled_task = spawn(runtime.executor(), sleep_for(1h, CancellationToken{}), "cancelled sleeper");
    cancelled_task.cancel();
    EXPECT_EQ(co_await cancelled_task.wait(), false);
  }()));
}

}  // namespace
}  // namespace corvane::runtime
