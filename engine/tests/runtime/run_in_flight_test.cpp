/*
 * Runs a list of items through a worker coroutine with a cap on how many run together, and checks
 * the cap, the order of results and the clean-up on cancellation or failure. Each piece blocks on
 * an event of its own, so a test decides which piece finishes and when. Counters shared by the
 * pieces show how many frames exist, and the tests read them to tell whether a piece started,
 * finished or was unwound.
 */
#include "runtime/run_in_flight.hpp"

#include <algorithm>
#include <atomic>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/async_event.hpp"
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

// Counts the pieces alive: a piece counts from its first step until its frame is gone.
struct Pieces {
  int alive = 0;
  int most = 0;
  int done = 0;
  std::map<int, AsyncEvent> go;

  struct Alive {
    // Tied to the lifetime of the piece's frame, so the count also drops when the piece throws or
    // is cancelled while waiting.
    explicit Alive(Pieces& pieces) : pieces(&pieces) { pieces.most = std::max(pieces.most, ++pieces.alive); }
    ~Alive() { --pieces->alive; }
    Pieces* pieces;
  };
};

awaitable<int> wait_for_go(Pieces& pieces, int item) {
  Pieces::Alive alive(pieces);
  // The lookup creates the event if it is absent, so an entry in the map is also a trace that the
  // piece started. Entries of a std::map stay in place when later pieces add theirs.
  co_await pieces.go[item].wait();
  // Counted before the throw, so a failing piece is included too.
  ++pieces.done;
  if (item < 0) throw std::runtime_error("bad item");
  co_return item * 10;
}

TEST(RunInFlight, KeepsTheLimitAndYieldsResultsInFinishOrder) {
  Runtime runtime;
  Pieces pieces;
  for (int i = 0; i < 12; ++i) pieces.go[i];
  std::vector<int> results;
  ASSERT_TRUE(run_with_deadline(runtime, [&]() -> awaitable<void> {
    // The body's own executor is a strand, which keeps the run on the same strand where the plain
    // counters are polled.
    const auto executor = co_await boost::asio::this_coro::executor;
    std::vector<int> items{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    std::function<awaitable<int>(int)> work = [&](int item) { return wait_for_go(pieces, item); };
    auto run = spawn(executor, run_in_flight<int, int>(items, 10, work));
    CO_ASSERT_TRUE(co_await eventually([&] { return pieces.alive == 10; }));
    // The eleventh starts only when one of the first ten has finished.
    const std::vector<int> order{7, 3, 11, 10, 0, 1, 2, 4, 5, 6, 8, 9};
    // Releasing one piece at a time and waiting for it to be counted fixes the finish order.
    // Finishing 7 frees a place for item 10 and finishing 3 one for item 11, so both are running
    // by the time their turn comes.
    for (std::size_t k = 0; k < order.size(); ++k) {
      pieces.go[order[k]].set();
      CO_ASSERT_TRUE(co_await eventually([&] { return pieces.done == static_cast<int>(k + 1); }));
    }
    Result<std::vector<int>> done = co_await run.wait();
    CO_ASSERT_TRUE(done);
    results = *done;
  }()));
  EXPECT_EQ(pieces.most, 10);
  // Each value is ten times its item, in the order of release and not of the input.
  EXPECT_EQ(results, (std::vector<int>{70, 30, 110, 100, 0, 10, 20, 40, 50, 60, 80, 90}));
}

TEST(RunInFlight, ACancelledCallerUnwindsEveryPieceBeforeItResumes) {
  Runtime runtime;
  Pieces pieces;
  ASSERT_TRUE(run_with_deadline(runtime, [&]() -> awaitable<void> {
    std::function<awaitable<int>(int)> work = [&](int item) { return wait_for_go(pieces, item); };
    std::vector<int> items{1, 2, 3, 4, 5};
    // No event is set here, so only the time-out can end the run.
    Result<std::vector<int>> cut = co_await with_timeout(run_in_flight<int, int>(items, 3, work), 30ms, "pieces");
    EXPECT_FALSE(cut);
    // Checked without polling: the pieces must already be gone when the caller resumes.
    EXPECT_EQ(pieces.alive, 0);
    EXPECT_EQ(pieces.most, 3);
    std::vector<int> no_items;
    Result<std::vector<int>> none = co_await with_timeout(run_in_flight<int, int>(no_items, 3, work), 1h, "no pieces");
    CO_ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
  }()));
}

TEST(RunInFlight, APieceThatThrowsStopsTheOthersAndTheExceptionReachesTheCaller) {
  Runtime runtime;
  Pieces pieces;
  bool thrown = false;
  ASSERT_TRUE(run_with_deadline(runtime, [&]() -> awaitable<void> {
    // Set beforehand, so this piece throws as soon as it runs, while item 4 in the other place has
    // no one to release it and must be stopped.
    pieces.go[-1].set();
    std::function<awaitable<int>(int)> work = [&](int item) { return wait_for_go(pieces, item); };
    try {
      std::vector<int> items{4, -1, 5, 6};
      co_await run_in_flight<int, int>(items, 2, work);
    } catch (const std::runtime_error&) {
      thrown = true;
    }
    EXPECT_EQ(pieces.alive, 0);
  }()));
  EXPECT_TRUE(thrown);
  // Item 5 would have created its event on starting, so a missing entry shows that it never ran.
  EXPECT_EQ(pieces.go.count(5), 0u);
}

}  // namespace
}  // namespace corvane::runtime
