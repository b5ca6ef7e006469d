#include "runtime/runtime.hpp"

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <gtest/gtest.h>

#include "support/wait_until.hpp"
#include "runtime/spawn.hpp"

namespace corvane::runtime {
namespace {

using namespace std::chrono_literals;

boost::asio::awaitable<void> wait_an_hour(std::shared_ptr<std::promise<void>> started) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, 1h);
  started->set_value();
  co_await timer.async_wait(boost::asio::use_awaitable);
}

TEST(Runtime, RunsAtLeastTwoIoThreadsAndABlockingPool) {
  EXPECT_GE(Runtime().io_threads(), 2u);
  Runtime runtime({.io_threads = 1, .blocking_threads = 3});
  EXPECT_EQ(runtime.io_threads(), 2u);
  EXPECT_EQ(runtime.blocking_pool().threads(), 3u);

  // Two handlers that each wait for the other finish only if they really run side by side.
  std::atomic<int> arrived = 0;
  std::promise<bool> first_met, second_met;
  auto meet = [&arrived](std::promise<bool>& met) {
    ++arrived;
    met.set_value(corvane::testing::wait_until([&] { return arrived == 2; }));
  };
  boost::asio::post(runtime.executor(), [&] { meet(first_met); });
  boost::asio::post(runtime.executor(), [&] { meet(second_met); });
  EXPECT_TRUE(first_met.get_future().get());
  EXPECT_TRUE(second_met.get_future().get());
}

TEST(Runtime, KeepsRunningAfterAHandlerThrows) {
  Runtime runtime;
  boost::asio::post(runtime.executor(), [] { throw std::runtime_error("a bug elsewhere"); });
  std::promise<void> ran;
  boost::asio::post(runtime.executor(), [&] { ran.set_value(); });
  EXPECT_EQ(ran.get_future().wait_for(corvane::testing::patience), std::future_status::ready);
}

TEST(Runtime, DestructionDropsTasksThatAreStillWaiting) {
  for (const bool let_it_start : {true, false}) {
    auto runtime = std::make_unique<Runtime>();
    auto started = std::make_shared<std::promise<void>>();
    auto has_started = started->get_future();
    auto handle = spawn(runtime->executor(), wait_an_hour(std::move(started)), "sleeper");
    if (let_it_start) {
      ASSERT_EQ(has_started.wait_for(corvane::testing::patience), std::future_status::ready);
    }
    runtime.reset();  // must not wait for the hour: the task's coroutine is destroyed, not resumed

    // The handle outlives the runtime: it reports the task as ended and can still be cancelled.
    EXPECT_TRUE(handle.done()) << "started: " << let_it_start;
    handle.cancel();
  }
}

}  // namespace
}  // namespace corvane::runtime
