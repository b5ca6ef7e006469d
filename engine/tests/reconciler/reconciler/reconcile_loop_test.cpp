// The reconcile loop: its start and stop, its timing after an overrun, and the liveness test.

#include <atomic>
#include <stdexcept>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/wait.h>

#include "reconciler/reconciler/loop_fixture.hpp"
#include "support/archive_builder.hpp"
#include "support/http_test_server.hpp"
#include "proc/child_group.hpp"
#include "runtime/async_event.hpp"
#include "runtime/spawn.hpp"

namespace corvane::reconciler::reconciler {
namespace {

using boost::asio::awaitable;
using controller::testing::wait_until;
using log::Level;
using corvane::testing::binary_service;
using corvane::testing::static_service;
using testing::LoopFixture;
using namespace std::chrono_literals;

constexpr std::string_view kCycleBegins = "Starting reconciliation cycle";

// Holds the desired manifest's write lock until released, so that a cycle stalls on it.
awaitable<void> hold_manifest(ReconcilerState& state, runtime::AsyncEvent release) {
  auto hold = co_await state.desired_manifest.lock.write();
  co_await release.wait();
}

awaitable<void> crash() {
  throw std::runtime_error("boom");
  co_return;
}

awaitable<void> put_in_slot(ReconcilerState& state, runtime::TaskHandle<void> handle) {
  auto slot = co_await state.loop_handle.lock.lock();
  state.loop_handle.value.emplace(std::move(handle));
}

class ReconcileLoop : public LoopFixture {
 protected:
  std::vector<base::UtcTime> cycle_starts() const {
    std::vector<base::UtcTime> starts;
    for (const log::Event& event : reconciler_events()) {
      if (event.message == kCycleBegins) starts.push_back(event.time);
    }
    return starts;
  }
  std::optional<base::UtcTime> heartbeat() {
    return block_on([](ReconcilerState& state) -> awaitable<std::optional<base::UtcTime>> {
      auto beat = co_await state.heartbeat.lock.read();
      co_return state.heartbeat.value;
    }(state()));
  }
  bool running() { return block_on(reconciler().is_running()); }
};

TEST_F(ReconcileLoop, StartsWithACycleAtOnceRefusesASecondStartAndStopsCleanly) {
  use({.interval = "1h", .manual_clock = true});
  // The first cycle waits for the cycle lock, so the loop has not beaten yet.
  auto held = block_on(state().cycle_lock.lock());
  ASSERT_TRUE(block_on(reconciler().start()));
  EXPECT_TRUE(running());
  EXPECT_TRUE(logged(Level::Debug, "No heartbeat yet, assuming reconciliation loop is starting up"));
  held.release();

  ASSERT_TRUE(wait_until([&] { return logged(Level::Debug, "Reconciliation completed successfully with 0 actions"); }));
  EXPECT_EQ(heartbeat(), clock_.now_utc());
  const auto again = block_on(reconciler().start());
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().to_string(), "State error: Reconciler is already running");

  ASSERT_TRUE(stop_loop());
  capture_.clear();
  EXPECT_FALSE(running());
  EXPECT_TRUE(reconciler_events().empty());
  ASSERT_TRUE(block_on(reconciler().start()));
  ASSERT_TRUE(stop_loop());

  std::vector<std::string> messages;
  for (const log::Event& event : reconciler_events()) {
    if (event.level == Level::Info) messages.push_back(event.message);
  }
  EXPECT_THAT(messages, ::testing::IsSupersetOf({"Starting reconciliation loop", "Reconciliation loop started with interval: 1h",
                                                 "Stopping reconciliation loop", "Reconciliation loop cancelled",
                                                 "Reconciliation loop stopped"}));
}

TEST_F(ReconcileLoop, IsHungOnlyOnceTheHeartbeatIsOlderThanThreeIntervals) {
  use({.interval = "1h", .manual_clock = true});
  ASSERT_TRUE(block_on(reconciler().start()));
  ASSERT_TRUE(wait_until([&] { return heartbeat().has_value(); }));
  const base::UtcTime beat = *heartbeat();

  clock_.advance(3h);
  EXPECT_TRUE(running());
  clock_.advance(1ns);
  EXPECT_FALSE(running());
  EXPECT_TRUE(logged(Level::Warn, "Reconciliation loop appears HUNG (last heartbeat 10800 seconds ago, max allowed 10800s)"));

  clock_.set_utc(*beat.minus(1s));
  EXPECT_FALSE(running());
  EXPECT_TRUE(logged(Level::Warn,
                     "Reconciliation loop appears HUNG (last heartbeat 18446744073709551615 seconds ago, max allowed 10800s)"));
}

TEST_F(ReconcileLoop, ALoopTaskThatDiedBlocksStartUntilAStop) {
  use({.interval = "1h", .manual_clock = true});
  auto dead = runtime::spawn(runtime_.executor(), crash(), "reconcile loop");
  const auto outcome = block_on(dead.wait());
  ASSERT_FALSE(outcome);
  block_on(put_in_slot(state(), dead));

  EXPECT_FALSE(running());
  EXPECT_FALSE(logged(Level::Debug, "No heartbeat yet, assuming reconciliation loop is starting up"));
  const auto refused = block_on(reconciler().start());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "State error: Reconciler is already running");

  ASSERT_TRUE(stop_loop());
  EXPECT_TRUE(logged(Level::Error, "Reconciliation task panicked: " + outcome.error().to_string()));
  EXPECT_TRUE(logged(Level::Info, "Reconciliation loop stopped"));
  stopped_ = false;
  ASSERT_TRUE(block_on(reconciler().start()));
  EXPECT_TRUE(running());
}

// Ticks lie on the grid counted from the first one; a cycle over its limit is abandoned and the
// overdue tick fires once, never a burst of the ticks missed meanwhile.
TEST_F(ReconcileLoop, AnOverrunIsAbandonedThenOneCatchUpThenTheGrid) {
  use({.interval = "200ms"});
  set_manifest(manifest_of({}));
  runtime::AsyncEvent release;
  auto holder = runtime::spawn(runtime_.executor(), hold_manifest(state(), release));
  ASSERT_TRUE(wait_until([&] { return state().desired_manifest.lock.is_writing(); }));

  const base::UtcTime before = base::UtcTime::from_system(std::chrono::system_clock::now());
  ASSERT_TRUE(block_on(reconciler().start()));
  ASSERT_TRUE(wait_until([&] {
    return logged(Level::Error, "CRITICAL: Entire reconciliation cycle TIMED OUT after 0s - possible system deadlock!");
  }));
  release.set();
  ASSERT_TRUE(wait_until([&] { return cycle_starts().size() >= 4; }));
  ASSERT_TRUE(stop_loop());

  const auto starts = cycle_starts();
  auto since_start = [&](std::size_t k) { return *starts[k].since(before); };
  EXPECT_GE(since_start(1), 400ms);
  EXPECT_GE(since_start(2), 600ms);
  EXPECT_GE(since_start(3), 800ms);
  EXPECT_TRUE(block_on(holder.wait()));
}

// A stop whose wait for the loop runs out leaves the task to finish its cycle; the stop of every
// service waits for that cycle, and the task begins none after.
TEST_F(ReconcileLoop, NoCycleOverlapsTheStopOfAllServicesOrBeginsAfterTheStop) {
  config::ReconcilerLimits limits;
  limits.loop_stop_wait = 20ms;
  use({.interval = "200ms", .limits = limits});
  set_manifest(manifest_of({}));
  runtime::AsyncEvent release;
  auto holder = runtime::spawn(runtime_.executor(), hold_manifest(state(), release));
  ASSERT_TRUE(wait_until([&] { return state().desired_manifest.lock.is_writing(); }));
  ASSERT_TRUE(block_on(reconciler().start()));
  ASSERT_TRUE(wait_until([&] { return state().desired_manifest.lock.waiting() == 1; }));

  stopped_ = true;
  auto stopping = runtime::spawn(runtime_.executor(), reconciler().stop());
  ASSERT_TRUE(wait_until([&] { return logged(Level::Warn, "Reconciliation task did not finish within timeout"); }));
  release.set();
  ASSERT_TRUE(block_on(stopping.wait()));
  const std::size_t at_stop = reconciler_events().size();
  ASSERT_TRUE(wait_until([&] { return logged(Level::Info, "Reconciliation loop cancelled"); }));

  const auto events = reconciler_events();
  bool in_cycle = false;
  bool stopping_all = false;
  for (std::size_t i = 0; i < events.size(); ++i) {
    const std::string& message = events[i].message;
    if (message == kCycleBegins) {
      EXPECT_LT(i, at_stop) << "a cycle began after the stop returned";
      EXPECT_FALSE(stopping_all) << "a cycle began while every service was being stopped";
      in_cycle = true;
    } else if (message.starts_with("CRITICAL: ") || message.starts_with("Reconciliation completed") ||
               message.starts_with("Reconciliation cycle failed")) {
      in_cycle = false;
    } else if (message == "Stopping all services") {
      stopping_all = true;
    } else if (message == "No services to stop") {
      EXPECT_FALSE(in_cycle) << "the stop of every service overlapped a cycle";
      stopping_all = false;
    }
  }
  EXPECT_TRUE(logged(Level::Info, "No services to stop"));
  EXPECT_TRUE(block_on(holder.wait()));
}

// An instance's end, a manifest change and a finished download each bring a cycle at once;
// the hour-long tick would bring none within the test.
TEST_F(ReconcileLoop, ACrashedChildIsRunningAgainWithoutWaitingForTheTick) {
  use({.interval = "1h"});
  manifest::Service crashing = child_service("crashing", {"forever"});
  crashing.health_check.method = manifest::ExecCheck{{"true"}, std::nullopt};
  crashing.health_check.interval = "1h";
  crashing.restart.mode = manifest::RestartMode::Always;
  ASSERT_TRUE(block_on(reconciler().start()));
  ASSERT_TRUE(wait_until([&] { return logged(Level::Debug, "Reconciliation completed successfully with 0 actions"); }));

  // The manifest change wakes the loop.
  set_manifest(manifest_of({crashing}));
  auto pid = [&]() -> pid_t {
    const auto record = load("crashing");
    return record && record->process ? static_cast<pid_t>(record->process->pid) : 0;
  };
  // Killed as soon as it is recorded, maybe while its start still holds the slot.
  ASSERT_TRUE(wait_until([&] { return pid() != 0; }));
  const pid_t first = pid();
  ASSERT_EQ(::kill(first, SIGKILL), 0);
  // One read per look: two could see the old record and then none, which is neither.
  ASSERT_TRUE(wait_until([&] {
    const pid_t now = pid();
    return now != 0 && now != first;
  }));
  EXPECT_TRUE(logged(Level::Warn, "Service 'crashing' killed by signal 9 (restarts so far: 0)"));
}

// An end while an operation holds the service's slot (as a start does between its record and its
// return) is counted, and the slot's freeing brings the cycle that restarts it.
TEST_F(ReconcileLoop, AnEndWhileTheSlotIsHeldIsRestartedOnceItFreesWithoutTheTick) {
  use({.interval = "1h"});
  manifest::Service crashing = child_service("crashing", {"forever"});
  crashing.health_check.method = manifest::ExecCheck{{"true"}, std::nullopt};
  crashing.health_check.interval = "1h";
  crashing.restart.mode = manifest::RestartMode::Always;
  set_manifest(manifest_of({crashing}));
  ASSERT_TRUE(block_on(reconciler().start()));
  auto pid = [&]() -> pid_t {
    const auto record = load("crashing");
    return record && record->process ? static_cast<pid_t>(record->process->pid) : 0;
  };
  controller::OperationSlots& slots = state().controller->operation_slots();
  ASSERT_TRUE(wait_until([&] { return pid() != 0 && !slots.busy("crashing"); }));
  const pid_t first = pid();

  runtime::AsyncEvent release;
  std::function<awaitable<Result<void>>()> hold = [release]() -> awaitable<Result<void>> {
    co_await release.wait();
    co_return Result<void>{};
  };
  auto held = runtime::spawn(runtime_.executor(), slots.run<void>("crashing", hold));
  ASSERT_TRUE(wait_until([&] { return slots.busy("crashing"); }));
  ASSERT_EQ(::kill(first, SIGKILL), 0);
  ASSERT_TRUE(wait_until([&] {
    return logged(Level::Debug, "Service 'crashing' has an operation in progress, deciding once it has ended");
  }));
  EXPECT_TRUE(logged(Level::Warn, "Service 'crashing' killed by signal 9 (restarts so far: 0)"));
  release.set();
  ASSERT_TRUE(block_on(held.wait()));
  // One read per look: two could see the old record and then none, which is neither.
  ASSERT_TRUE(wait_until([&] {
    const pid_t now = pid();
    return now != 0 && now != first;
  }));
  EXPECT_TRUE(logged(Level::Info, "Restarting service 'crashing' (killed by signal 9; restart 1)"));
}

// A child that exits at once dies while its start still holds the slot: each end is counted, and
// the service ends Failed once its attempts are used up, all within the hour-long tick.
TEST_F(ReconcileLoop, AChildThatExitsAtOnceUsesUpItsAttemptsWithoutWaitingForTheTick) {
  use({.interval = "1h"});
  manifest::Service flaky = child_service("flaky", {"exit", "3"});
  flaky.health_check.method = manifest::ExecCheck{{"true"}, std::nullopt};
  flaky.health_check.interval = "1h";
  flaky.restart = manifest::RestartConfig{manifest::RestartMode::Limited, 3, "10ms", "10ms"};
  set_manifest(manifest_of({flaky}));
  ASSERT_TRUE(block_on(reconciler().start()));
  ASSERT_TRUE(wait_until([&] { return logged(Level::Warn, "Service 'flaky' exited with status 3 (restarts so far: 3)"); }));
  EXPECT_EQ(count(Level::Info, "Starting service: flaky"), 4u);
  const auto shown = block_on(reconciler().get_service("flaky"));
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->status.state, ServiceState::Failed);
  EXPECT_EQ(shown->status.restart.count, 3u);
  // The last end is kept for the policy, so no later cycle starts the service afresh.
  const std::optional<ServiceExit> last = state().exits.find("flaky");
  ASSERT_TRUE(last);
  EXPECT_EQ(last->restart.count, 3u);
}

TEST_F(ReconcileLoop, AFinishedDownloadBringsTheStartAtOnce) {
  corvane::testing::HttpTestServer server;
  server.on("/site.tar.gz", corvane::testing::ScriptedResponse{
                                .body = corvane::test_support::ArchiveBuilder().file("index.html", "hi").tar_gz()});
  auto free_port = corvane::testing::bind_loopback(AF_INET, SOCK_STREAM);
  ASSERT_TRUE(free_port.fd);
  const std::uint16_t port = free_port.port;
  free_port.fd.reset();
  use({.interval = "1h"});
  manifest::Service site = static_service("site", port);
  site.source = server.url("/site.tar.gz");
  set_manifest(manifest_of({site}));
  ASSERT_TRUE(block_on(reconciler().start()));
  ASSERT_TRUE(wait_until([&] { return load("site").has_value(); }));
  EXPECT_TRUE(logged(Level::Error, "Service 'site' Start failed: Service 'site' error: Download started in background"));
}

// Wakes are coalesced: however many come during a cycle, one more cycle follows it.
TEST_F(ReconcileLoop, WakesDuringACycleBringExactlyOneMoreCycle) {
  use({.interval = "1h"});
  // No manifest is set, so nothing wakes the loop: its first cycle comes from the first tick, and
  // the next tick is an hour away.
  ASSERT_TRUE(block_on(reconciler().start()));
  ASSERT_TRUE(wait_until([&] { return count(Level::Debug, "Reconciliation completed successfully with 0 actions") == 1; }));
  EXPECT_EQ(count(Level::Debug, kCycleBegins), 1u);
  EXPECT_FALSE(state().wake.pending());

  auto held = block_on(state().cycle_lock.lock());
  for (int i = 0; i < 10; ++i) state().wake.wake();
  // The loop woke and waits for the cycle lock; every wake came before its cycle began.
  ASSERT_TRUE(wait_until([&] { return state().cycle_lock.waiting() == 1; }));
  held.release();
  ASSERT_TRUE(wait_until([&] { return count(Level::Debug, "Reconciliation completed successfully with 0 actions") == 2; }));
  // That cycle took every wake: none is left to bring another, and the tick is an hour away.
  EXPECT_FALSE(state().wake.pending());
  EXPECT_EQ(count(Level::Debug, kCycleBegins), 2u);
}

// An adopted instance has no waiter in this engine: its pidfd tells of its end.
TEST_F(ReconcileLoop, TheEndOfAnAdoptedProcessIsSeenThroughItsPidfd) {
  std::atomic<int> ended{0};
  ExitWatch watch(runtime_.executor(), [&] { ++ended; });
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::usleep(200'000);
    ::_exit(0);
  }
  watch.watch(pid);
  watch.watch(pid);
  EXPECT_EQ(watch.watched(), 1u);
  EXPECT_TRUE(wait_until([&] { return ended.load() == 1; }));
  EXPECT_EQ(watch.watched(), 0u);
  int status = 0;
  ::waitpid(pid, &status, 0);
}

TEST_F(ReconcileLoop, LogsEachFailedResultAfterTheCount) {
  use({.interval = "1h"});
  // Neither has content yet: each start begins a download and fails.
  set_manifest(manifest_of({binary_service("alpha"), binary_service("beta")}));
  ASSERT_TRUE(block_on(reconciler().start()));
  ASSERT_TRUE(wait_until([&] { return logged(Level::Warn, "Reconciliation completed with 2 failures out of 2 actions"); }));
  // Each failure is logged just after the count.
  for (const char* name : {"alpha", "beta"}) {
    const std::string failure =
        fmt::format("Service '{0}' Start failed: Service '{0}' error: Download started in background", name);
    EXPECT_TRUE(wait_until([&] { return logged(Level::Error, failure); })) << failure;
  }
  // Failed services do not fail the cycle.
  EXPECT_TRUE(block_on(reconciler().last_successful_reconciliation()).has_value());
}

}  // namespace
}  // namespace corvane::reconciler::reconciler
