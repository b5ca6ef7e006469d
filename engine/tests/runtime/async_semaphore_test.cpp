/*
 * Checks that a semaphore never lets more tasks in than it has permits and that its permits come
 * back, then applies the same idea to a mutex as the case of one holder. Worker coroutines report
 * entering and leaving to a shared counter that remembers its peak, and the tests compare that
 * peak with the limit. Waits that time out are mixed in, since a waiter that gives up must neither
 * keep nor lose a permit.
 */
#include "runtime/async_semaphore.hpp"

#include <algorithm>
#include <atomic>
#include <vector>

#include <boost/asio/post.hpp>
#include <gtest/gtest.h>

#include "runtime/async_event.hpp"
#include "runtime/async_mutex.hpp"
#include "runtime/run_with_deadline.hpp"
#include "runtime/runtime.hpp"
#include "runtime/spawn.hpp"
#include "runtime/with_timeout.hpp"

namespace corvane::runtime {
namespace {

using boost::asio::awaitable;
using testing::eventually;
using testing::run_with_deadline;
using namespace std::chrono_literals;

// Tracks how many tasks are inside and the highest number seen. Tasks must enter after acquiring
// and leave before releasing, otherwise the peak could exceed the real number of holders.
struct InFlight {
  std::atomic<int> now = 0;
  std::atomic<int> most = 0;

  void enter() {
    const int current = ++now;
    int seen = most.load();
    // A failed exchange reloads seen, so the loop retries only while current is still the larger.
    // With current 3 and seen 1, another thread storing 2 leads to a retry, while one storing 4
    // ends the loop.
    while (current > seen && !most.compare_exchange_weak(seen, current)) {
    }
  }
  void leave() { --now; }
};

awaitable<void> yield() { co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable); }

awaitable<void> work_with_permit(AsyncSemaphore& semaphore, InFlight& in_flight, AsyncEvent go) {
  auto permit = co_await semaphore.acquire();
  in_flight.enter();
  co_await go.wait();
  in_flight.leave();
}

awaitable<void> try_briefly(AsyncSemaphore& semaphore, InFlight& in_flight, int rounds) {
  for (int i = 0; i < rounds; ++i) {
    // The limit is short enough that time-outs can fall close to a hand-over. A refused round is
    // skipped without touching the counter.
    Result<AsyncSemaphore::Permit> permit = co_await with_timeout(semaphore.acquire(), 100us, "permit");
    if (!permit) continue;
    in_flight.enter();
    co_await yield();
    in_flight.leave();
  }
}

awaitable<void> count_under_lock(AsyncMutex& mutex, InFlight& in_flight, int& counter, int rounds) {
  for (int i = 0; i < rounds; ++i) {
    auto guard = co_await mutex.lock();
    in_flight.enter();
    // The read and the write are split by a suspension on purpose: two holders at once could both
    // read 5 and both store 6, and the final total would come out short.
    const int seen = counter;
    co_await yield();
    counter = seen + 1;
    in_flight.leave();
  }
}

TEST(AsyncSemaphore, BoundsHowManyHoldAPermitAtOnce) {
  Runtime runtime;
  AsyncSemaphore semaphore(3);
  InFlight in_flight;
  ASSERT_TRUE(run_with_deadline(runtime, [&]() -> awaitable<void> {
    AsyncEvent go;
    std::vector<TaskHandle<void>> workers;
    for (int i = 0; i < 10; ++i) workers.push_back(spawn(runtime.executor(), work_with_permit(semaphore, in_flight, go)));
    // Ten workers and three permits leave seven in the queue. Waiting for both numbers makes sure
    // the holders have also been counted as inside.
    CO_ASSERT_TRUE(co_await eventually([&] { return semaphore.waiting() == 7 && in_flight.now == 3; }));
    EXPECT_EQ(semaphore.available(), 0u);
    go.set();
    for (auto& worker : workers) EXPECT_TRUE(co_await worker.wait());
  }()));
  EXPECT_EQ(in_flight.most, 3);
  EXPECT_EQ(semaphore.available(), 3u);
}

TEST(AsyncSemaphore, ACancelledWaiterTakesNoPermitAndLeavesNoneBehind) {
  Runtime runtime;
  AsyncSemaphore semaphore(1);
  ASSERT_TRUE(run_with_deadline(runtime, [&]() -> awaitable<void> {
    {
      auto held = co_await semaphore.acquire();
      Result<AsyncSemaphore::Permit> refused = co_await with_timeout(semaphore.acquire(), 5ms, "permit");
      EXPECT_FALSE(refused);
      EXPECT_EQ(semaphore.waiting(), 0u);
      EXPECT_EQ(semaphore.available(), 0u);
    }
    // The inner scope has ended, so the held permit is back.
    EXPECT_EQ(semaphore.available(), 1u);
    Result<AsyncSemaphore::Permit> granted = co_await with_timeout(semaphore.acquire(), 1h, "permit");
    EXPECT_TRUE(granted);
    EXPECT_EQ(semaphore.available(), 0u);
  }()));
  EXPECT_EQ(semaphore.available(), 1u);
}

// Time-outs racing with hand-overs on several threads: whatever the interleaving, every permit
// comes back and the bound holds.
TEST(AsyncSemaphore, KeepsItsCountWhenTimeOutsRaceWithReleases) {
  Runtime runtime({.io_threads = 4});
  AsyncSemaphore semaphore(2);
  InFlight in_flight;
  ASSERT_TRUE(run_with_deadline(runtime, [&]() -> awaitable<void> {
    std::vector<TaskHandle<void>> contenders;
    for (int i = 0; i < 16; ++i) contenders.push_back(spawn(runtime.executor(), try_briefly(semaphore, in_flight, 200)));
    for (auto& contender : contenders) EXPECT_TRUE(co_await contender.wait());
  }()));
  // How many tasks overlap depends on scheduling, so only the upper bound is certain.
  EXPECT_LE(in_flight.most, 2);
  EXPECT_EQ(semaphore.available(), 2u);
  EXPECT_EQ(semaphore.waiting(), 0u);
}

TEST(AsyncMutex, LetsOneHolderInAtATimeAcrossSuspensions) {
  Runtime runtime({.io_threads = 4});
  AsyncMutex mutex;
  InFlight in_flight;
  // A plain int, protected by nothing but the mutex under test.
  int counter = 0;
  ASSERT_TRUE(run_with_deadline(runtime, [&]() -> awaitable<void> {
    std::vector<TaskHandle<void>> workers;
    for (int i = 0; i < 8; ++i) workers.push_back(spawn(runtime.executor(), count_under_lock(mutex, in_flight, counter, 100)));
    for (auto& worker : workers) EXPECT_TRUE(co_await worker.wait());
  }()));
  EXPECT_EQ(in_flight.most, 1);
  // Eight workers times 100 rounds, with no update lost.
  EXPECT_EQ(counter, 800);
  EXPECT_FALSE(mutex.is_locked());
}

}  // namespace
}  // namespace corvane::runtime
