#pragma once
// Test helpers: run a test's coroutine on a runtime and fail, instead of hanging, when it overruns.

#include <chrono>
#include <functional>
#include <future>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "support/wait_until.hpp"
#include "runtime/runtime.hpp"

// gtest's ASSERT_* returns, which a coroutine cannot: this one ends an awaitable<void> test body.
#define CO_ASSERT_TRUE(condition)                        \
  if (!(condition)) {                                    \
    ADD_FAILURE() << "Expected true: " << #condition;    \
    co_return;                                           \
  }

namespace corvane::runtime::testing {

using namespace std::chrono_literals;

// Only bounds how long a hang takes to show (see support/wait_until.hpp).
inline constexpr std::chrono::seconds overall_deadline = corvane::testing::overall_patience;

// Runs `body` on a strand of `runtime`; true when it finished within `deadline`. Its exceptions
// are rethrown here, so gtest reports them.
[[nodiscard]] inline bool run_with_deadline(Runtime& runtime, boost::asio::awaitable<void> body,
                                            std::chrono::seconds deadline = overall_deadline) {
  auto finished =
      boost::asio::co_spawn(boost::asio::make_strand(runtime.executor()), std::move(body), boost::asio::use_future);
  if (finished.wait_for(deadline) != std::future_status::ready) {
    ADD_FAILURE() << "the test's coroutine did not finish within " << deadline.count() << " s";
    return false;
  }
  finished.get();
  return true;
}

// Polls `condition` until it holds; false if it still does not after `limit`.
inline boost::asio::awaitable<bool> eventually(std::function<bool()> condition,
                                               std::chrono::nanoseconds limit = corvane::testing::patience) {
  co_return co_await corvane::testing::co_wait_until(std::move(condition), limit);
}

}  // namespace corvane::runtime::testing
