/*
 * Exercises one AsyncRwLock from several coroutines and checks who gets in, who is refused and in
 * what order. Helper coroutines take a guard and leave a trace, either a name in the journal or a
 * count in the occupancy record, while the test body holds guards of its own. The single-step
 * tests fix the order of events by polling the lock's waiting count before they go on, because a
 * spawned task reaches the queue at an unknown moment. The last test drops that control and lets
 * many tasks collide on several threads. Traces are compared once the test's coroutine has
 * finished.
 */
#include "runtime/async_rw_lock.hpp"

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/post.hpp>
#include <gtest/gtest.h>

#include "runtime/async_event.hpp"
#include "runtime/cancellation_token.hpp"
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

// Limits for waits that must be refused: they end in Timeout whatever the limit.
constexpr auto refused_within = 5ms;
// Limits for waits that must be granted: only a lock that never grants trips the test's deadline.
constexpr auto granted_within = 1h;

// Entries are appended by spawned tasks, which may run on different io threads, so access goes
// through the mutex. Reading returns a copy, which stays valid after the lock is released.
class Journal {
 public:
  void add(std::string entry) {
    std::lock_guard lock(mutex_);
    entries_.push_back(std::move(entry));
  }
  std::vector<std::string> entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> entries_;
};

awaitable<void> read_then_note(AsyncRwLock& lock, Journal& journal, std::string name) {
  auto guard = co_await lock.read();
  journal.add(std::move(name));
}

// Keeps the write guard until the caller sets the event, so a test can observe the lock in its
// writing state for as long as it needs. The event is taken by value, yet setting the caller's
// copy wakes this one.
awaitable<void> write_until(AsyncRwLock& lock, Journal& journal, std::string name, AsyncEvent done) {
  auto guard = co_await lock.write();
  journal.add(std::move(name));
  co_await done.wait();
}

// Waits on a token of which no one else has a copy, so nothing but cancelling the task ends it.
// The guard is then released by the unwinding of this frame, which is what the test relies on.
awaitable<void> write_then_hang(AsyncRwLock& lock, AsyncEvent holding) {
  auto guard = co_await lock.write();
  holding.set();
  co_await CancellationToken{}.cancelled();
}

// Suspends and resumes as a newly posted handler, giving other tasks a chance to run while the
// caller still holds its guard.
awaitable<void> yield() { co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable); }

struct Occupancy {
  std::atomic<int> readers = 0;
  std::atomic<int> writers = 0;
  std::atomic<int> violations = 0;
};

// Each round writes when (i + seed) is a multiple of 4 and reads otherwise: seed 0 writes in
// rounds 0, 4, 8, seed 1 in rounds 3, 7, 11. The seeds are therefore out of step and reads meet
// writes. The counters go down before the guard leaves its scope, so an overlap they show is an
// overlap of guards.
awaitable<void> mixed_traffic(AsyncRwLock& lock, Occupancy& occupancy, int seed, int rounds) {
  for (int i = 0; i < rounds; ++i) {
    if ((i + seed) % 4 == 0) {
      auto guard = co_await lock.write();
      // An incremented count other than 1 means a second writer is inside. Violations are only
      // counted here and asserted once, after the workers have ended.
      if (++occupancy.writers != 1 || occupancy.readers != 0) ++occupancy.violations;
      co_await yield();
      --occupancy.writers;
    } else {
      auto guard = co_await lock.read();
      ++occupancy.readers;
      if (occupancy.writers != 0) ++occupancy.violations;
      co_await yield();
      --occupancy.readers;
    }
  }
}

TEST(AsyncRwLock, ReadersShareAndAWriterExcludesEveryone) {
  Runtime runtime;
  AsyncRwLock lock;
  ASSERT_TRUE(run_with_deadline(runtime, [&]() -> awaitable<void> {
    {
      auto first = co_await with_timeout(lock.read(), granted_within, "read");
      auto second = co_await with_timeout(lock.read(), granted_within, "read");
      CO_ASSERT_TRUE(first && second);
      // The guard from try_read is a temporary that is gone when this statement ends, so the next
      // line counts two readers, not three.
      EXPECT_TRUE(lock.try_read());
      EXPECT_EQ(lock.readers(), 2u);
      EXPECT_FALSE(co_await with_timeout(lock.write(), refused_within, "write while read"));
    }
    {
      auto writer = co_await with_timeout(lock.write(), granted_within, "write");
      CO_ASSERT_TRUE(writer);
      EXPECT_TRUE(lock.is_writing());
      EXPECT_FALSE(co_await with_timeout(lock.read(), refused_within, "read while written"));
      EXPECT_FALSE(lock.try_read());
      EXPECT_FALSE(co_await with_timeout(lock.write(), refused_within, "write while written"));
      // Both timed-out waits have left the queue; a stale entry would block or swallow a later
      // grant.
      EXPECT_EQ(lock.waiting(), 0u);
    }
    // The refused waiters took nothing with them.
    EXPECT_EQ(lock.readers(), 0u);
    EXPECT_FALSE(lock.is_writing());
    EXPECT_TRUE(co_await with_timeout(lock.write(), granted_within, "write"));
    EXPECT_TRUE(co_await with_timeout(lock.read(), granted_within, "read"));
  }()));
}

TEST(AsyncRwLock, AWaitingWriterHoldsBackNewReadersAndGoesFirst) {
  Runtime runtime;
  AsyncRwLock lock;
  Journal journal;
  ASSERT_TRUE(run_with_deadline(runtime, [&]() -> awaitable<void> {
    AsyncEvent writer_done;
    auto first_reader = co_await lock.read();
    auto writer = spawn(runtime.executor(), write_until(lock, journal, "writer", writer_done));
    // The writer must be queued before the next read is tried, or that read would be granted
    // beside the first reader.
    CO_ASSERT_TRUE(co_await eventually([&] { return lock.waiting() == 1; }));

    EXPECT_FALSE(co_await with_timeout(lock.read(), refused_within, "read behind a waiting writer"));
    // Refused although only a reader holds the lock: the queued writer is enough to turn new
    // readers away.
    EXPECT_FALSE(lock.try_read());
    auto late_reader = spawn(runtime.executor(), read_then_note(lock, journal, "late reader"));
    CO_ASSERT_TRUE(co_await eventually([&] { return lock.waiting() == 2; }));

    first_reader.unlock();
    CO_ASSERT_TRUE(co_await eventually([&] { return lock.is_writing(); }));
    // The late reader is still queued while the writer holds on, waiting for its event.
    EXPECT_EQ(lock.waiting(), 1u);
    writer_done.set();
    EXPECT_TRUE(co_await writer.wait());
    EXPECT_TRUE(co_await late_reader.wait());
  }()));
  EXPECT_EQ(journal.entries(), (std::vector<std::string>{"writer", "late reader"}));
}

TEST(AsyncRwLock, ACancelledWriterLetsTheReadersQueuedBehindItIn) {
  Runtime runtime;
  AsyncRwLock lock;
  Journal journal;
  ASSERT_TRUE(run_with_deadline(runtime, [&]() -> awaitable<void> {
    auto first_reader = co_await lock.read();
    // This event is never set, and the journal must end without a "writer" entry, which shows that
    // the cancelled task never got the lock.
    auto writer = spawn(runtime.executor(), write_until(lock, journal, "writer", AsyncEvent{}), "writer");
    CO_ASSERT_TRUE(co_await eventually([&] { return lock.waiting() == 1; }));
    auto late_reader = spawn(runtime.executor(), read_then_note(lock, journal, "late reader"));
    CO_ASSERT_TRUE(co_await eventually([&] { return lock.waiting() == 2; }));

    writer.cancel();
    Result<void> cancelled = co_await writer.wait();
    EXPECT_FALSE(cancelled);
    // Admitted next to the first reader, which still holds its guard.
    EXPECT_TRUE(co_await late_reader.wait());
    // The late reader has finished and its guard went with its frame, so only the first reader is
    // counted.
    EXPECT_EQ(lock.readers(), 1u);
    EXPECT_FALSE(lock.is_writing());
    first_reader.unlock();
    EXPECT_TRUE(co_await with_timeout(lock.write(), granted_within, "write"));
  }()));
  EXPECT_EQ(journal.entries(), (std::vector<std::string>{"late reader"}));
}

TEST(AsyncRwLock, ACancelledHolderReleasesItsGuard) {
  Runtime runtime;
  AsyncRwLock lock;
  ASSERT_TRUE(run_with_deadline(runtime, [&]() -> awaitable<void> {
    AsyncEvent holding;
    auto holder = spawn(runtime.executor(), write_then_hang(lock, holding), "holder");
    // The event is set after the guard was obtained, so from here on the lock is certainly held.
    co_await holding.wait();
    EXPECT_FALSE(co_await with_timeout(lock.read(), refused_within, "read while held"));
    holder.cancel();
    EXPECT_FALSE(co_await holder.wait());
    EXPECT_TRUE(co_await with_timeout(lock.write(), granted_within, "write after the holder was cancelled"));
  }()));
}

TEST(AsyncRwLock, KeepsReadersAndWritersApartUnderContention) {
  Runtime runtime({.io_threads = 4});
  AsyncRwLock lock;
  Occupancy occupancy;
  ASSERT_TRUE(run_with_deadline(runtime, [&]() -> awaitable<void> {
    std::vector<TaskHandle<void>> workers;
    // Eight tasks of 200 rounds make 400 writes and 1200 reads.
    for (int seed = 0; seed < 8; ++seed) workers.push_back(spawn(runtime.executor(), mixed_traffic(lock, occupancy, seed, 200)));
    for (auto& worker : workers) EXPECT_TRUE(co_await worker.wait());
  }()));
  EXPECT_EQ(occupancy.violations, 0);
  EXPECT_EQ(lock.readers(), 0u);
  EXPECT_FALSE(lock.is_writing());
}

}  // namespace
}  // namespace corvane::runtime
