#include "runtime/run_blocking.hpp"

#include <latch>
#include <memory>
#include <stdexcept>
#include <string>

#include <boost/asio/strand.hpp>
#include <gtest/gtest.h>

#include "runtime/run_with_deadline.hpp"
#include "runtime/runtime.hpp"
#include "runtime/with_timeout.hpp"

namespace corvane::runtime {
namespace {

using boost::asio::awaitable;
using testing::eventually;
using testing::run_with_deadline;
using namespace std::chrono_literals;

// The test body runs on a strand (see run_with_deadline); this tells whether we are back on it.
awaitable<bool> on_own_strand() {
  auto executor = co_await boost::asio::this_coro::executor;
  const auto* strand = executor.target<boost::asio::strand<boost::asio::any_io_executor>>();
  co_return strand != nullptr && strand->running_in_this_thread();
}

TEST(RunBlocking, RunsOnThePoolAndResumesOnTheCallersExecutorWithTheValue) {
  Runtime runtime;
  BlockingPool& pool = runtime.blocking_pool();
  ASSERT_TRUE(run_with_deadline(runtime, [&]() -> awaitable<void> {
    bool on_pool = false;
    bool on_io_thread = true;
    std::string value = co_await run_blocking(pool, [&] {
      on_pool = pool.running_in_this_thread();
      on_io_thread = runtime.running_in_io_thread();
      return std::string("from the pool");
    });
    EXPECT_EQ(value, "from the pool");
    EXPECT_TRUE(on_pool);
    EXPECT_FALSE(on_io_thread);
    EXPECT_TRUE(co_await on_own_strand());

    bool ran = false;
    co_await run_blocking(pool, [&] { ran = true; });
    EXPECT_TRUE(ran);
    EXPECT_TRUE(co_await on_own_strand());
  }()));
}

TEST(RunBlocking, RethrowsTheCallsExceptionInTheAwaitingCoroutine) {
  Runtime runtime;
  ASSERT_TRUE(run_with_deadline(runtime, [&]() -> awaitable<void> {
    std::string caught;
    try {
      (void)co_await run_blocking(runtime.blocking_pool(), []() -> int { throw std::runtime_error("no disk"); });
    } catch (const std::runtime_error& error) {
      caught = error.what();
    }
    EXPECT_EQ(caught, "no disk");
    EXPECT_TRUE(co_await on_own_strand());
  }()));
}

TEST(RunBlocking, ATimedOutWaitResumesWhileTheCallStillBlocks) {
  Runtime runtime;
  std::latch release_call(1);
  auto captured = std::make_shared<int>(0);
  std::weak_ptr<int> watch = captured;
  ASSERT_TRUE(run_with_deadline(runtime, [&]() -> awaitable<void> {
    // Named, not built inside the co_await expression: g++ 12 destroys the captures of a lambda
    // temporary there twice.
    auto blocked_call = [&release_call, captured = std::move(captured)] {
      release_call.wait();
      return *captured;
    };
    // The call cannot return before the time-out is seen: only then is it released.
    Result<int> outcome =
        co_await with_timeout(run_blocking(runtime.blocking_pool(), std::move(blocked_call)), 5ms, "blocking call");
    CO_ASSERT_TRUE(!outcome);
    EXPECT_EQ(outcome.error().kind(), ErrorKind::Timeout);
    EXPECT_FALSE(watch.expired());
    release_call.count_down();
    // What the call captured goes once it has returned.
    EXPECT_TRUE(co_await eventually([&] { return watch.expired(); }));
  }()));
}

}  // namespace
}  // namespace corvane::runtime
