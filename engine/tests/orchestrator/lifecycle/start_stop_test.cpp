/*
 * Drives the engine's start and stop and checks, largely through captured log messages, which
 * steps ran and in what order. A first start either restores the newest stored manifest through
 * set_manifest or reports an empty history, then fills a handle slot for each enabled background
 * loop. Stop cancels the shared shutdown token, waits for the loops and empties the slots. The
 * tests read the slots, the token and the restore's once-flag straight from the engine's state,
 * and clear logs_ between steps so that a check sees just the messages since then.
 */
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "orchestrator/lifecycle/lifecycle_fixture.hpp"
#include "orchestrator/store/store_fixture.hpp"
#include "runtime/async_event.hpp"
#include "runtime/spawn.hpp"

namespace corvane::orchestrator::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsSupersetOf;
using ::testing::Not;
using ::testing::Contains;

class StartStop : public LifecycleFixture {
 protected:
  // Appends straight to the store, past set_manifest, so the history fills while the engine still
  // has no desired manifest. A failed ASSERT leaves this helper and not the calling test, which
  // goes on with the failure recorded.
  void store_history(const core::Orchestrator& engine, const std::vector<std::string>& versions) {
    for (const std::string& version : versions) ASSERT_TRUE(engine.store().append_manifest(sample_manifest(version)));
  }
};

TEST_F(StartStop, AFirstStartWithAnEmptyHistoryStartsEverything) {
  auto engine = make_engine();
  ASSERT_TRUE(call(*engine, &core::Orchestrator::start));
  EXPECT_THAT(engine_messages(), IsSupersetOf({"No manifest history found", "Manifest auto-refresh enabled (interval: 5m)",
                                               "IP change monitoring enabled (interval: 5s)"}));
  EXPECT_TRUE(slot_filled(engine->state()->manifest_refresh_handle));
  EXPECT_TRUE(slot_filled(engine->state()->ip_monitor_handle));
  EXPECT_TRUE(running(*engine));
  EXPECT_FALSE(desired(*engine));
}

TEST_F(StartStop, AFirstStartRestoresTheNewestOfThreeStoredManifestsAndAppendsItAgain) {
  auto engine = make_engine();
  // Newest means appended last, not the highest version: after 1, 3, 2 the restore must pick 2.
  store_history(*engine, {"1", "3", "2"});
  // Read before the start, because the restore appends version 2 again with a fresh time and this
  // is the value to compare it with.
  const base::UtcTime stored_at = *engine->store().get_latest_manifest().value()->applied_at;

  ASSERT_TRUE(call(*engine, &core::Orchestrator::start));
  EXPECT_THAT(engine_messages(), IsSupersetOf({"Restoring manifest from history: version 2",
                                               "Successfully restored manifest with 1 services"}));
  EXPECT_EQ(desired(*engine)->version, "2");
  auto latest = engine->store().get_latest_manifest().value();
  EXPECT_EQ(latest->version, "2");
  EXPECT_GT(*latest->applied_at, stored_at);
}

TEST_F(StartStop, AnActiveManifestIsNotReplacedByTheHistory) {
  auto engine = make_engine();
  store_history(*engine, {"old"});
  auto set = [&]() -> boost::asio::awaitable<void> {
    manifest::Manifest manifest = sample_manifest("new");
    EXPECT_TRUE(co_await engine->set_manifest(std::move(manifest)));
  };
  ASSERT_TRUE(run(set()));
  // set_manifest has already appended "new", so the snapshot holds both entries, and equality
  // after the start shows that the start appended nothing.
  const auto history = engine->store().list_manifests().value();

  ASSERT_TRUE(call(*engine, &core::Orchestrator::start));
  EXPECT_THAT(engine_messages(), Contains("Active manifest already exists, skipping restoration"));
  EXPECT_EQ(desired(*engine)->version, "new");
  EXPECT_EQ(engine->store().list_manifests().value(), history);
}

// The two rows fail at different stages: the first record can be read but not rendered, the second
// cannot even be parsed.
TEST_F(StartStop, ARestoreThatFailsOrAStoreThatCannotBeReadIsLoggedAndStartSucceeds) {
  struct Case {
    const char* what;
    std::function<void(const core::Orchestrator&, const fs::path&)> prepare;
    const char* warning_start;
  };
  const Case cases[] = {
      {"a manifest that no longer renders",
       [](const core::Orchestrator& engine, const fs::path&) {
         manifest::Manifest broken = sample_manifest("broken");
         // The block is opened and not closed. append_manifest stores the text without rendering
         // it, so the error surfaces when the restore renders.
         broken.services.at("api").config.as_binary()->env["BAD"] = "{{#if HostArch}}open";
         ASSERT_TRUE(engine.store().append_manifest(broken));
       },
       "Failed to restore manifest: Template error: "},
      {"a corrupt history record",
       [](const core::Orchestrator&, const fs::path& database) {
         store::testing::RawDatabase(database).put("manifest:junk", "{not json");
       },
       "Failed to restore manifest: State error: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    config::OrchestratorConfig config = default_config();
    // A folder of its own per row keeps the broken record of one case out of the next; the earlier
    // engine also stays alive until the fixture's destructor.
    config.data_dir = root() / c.what;
    auto engine = make_engine(config);
    c.prepare(*engine, config.data_dir / "corvane.db");
    logs_.clear();
    ASSERT_TRUE(call(*engine, &core::Orchestrator::start));
    const auto events = logs_.events();
    EXPECT_TRUE(std::any_of(events.begin(), events.end(), [&](const log::Event& event) {
      return event.level == log::Level::Warn && event.message.starts_with(c.warning_start);
    })) << ::testing::PrintToString(engine_messages());
    EXPECT_FALSE(desired(*engine));
    EXPECT_TRUE(running(*engine));

    // The restore belongs to the first start only.
    ASSERT_TRUE(call(*engine, &core::Orchestrator::stop));
    logs_.clear();
    ASSERT_TRUE(call(*engine, &core::Orchestrator::start));
    // The substring "restore" covers both the warning and "Successfully restored manifest", so
    // neither outcome may appear on the second start.
    EXPECT_THAT(engine_messages(), Not(Contains(HasSubstr("restore"))));
    EXPECT_THAT(engine_messages(), Not(Contains("No manifest history found")));
  }
}

// The threshold is one second: 500ms is reported as 0 and leaves its slot empty, while 1500ms
// enables the loop. A text that is no duration, such as "often", enables it as well, and the log
// repeats the text as configured.
TEST_F(StartStop, LoopIntervalsBelowOneSecondDisableTheirLoopAndWordsFallBack) {
  struct Case {
    std::string refresh;
    std::string ip_check;
    std::vector<std::string> expected;
    bool refresh_slot;
    bool ip_slot;
  };
  const std::vector<Case> cases = {
      {"0s", "5s", {"Manifest auto-refresh disabled (interval set to 0)", "IP change monitoring enabled (interval: 5s)"},
       false, true},
      {"500ms", "5s", {"Manifest auto-refresh disabled (interval set to 0)", "IP change monitoring enabled (interval: 5s)"},
       false, true},
      {"often", "0s", {"Manifest auto-refresh enabled (interval: often)", "IP change monitoring disabled (interval set to 0)"},
       true, false},
      {"1500ms", "soon", {"Manifest auto-refresh enabled (interval: 1500ms)", "IP change monitoring enabled (interval: soon)"},
       true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.refresh + " / " + c.ip_check);
    config::OrchestratorConfig config = default_config();
    // The refresh texts differ from row to row, so they double as folder names; a new row that
    // repeats one would share its data folder with an earlier engine.
    config.data_dir = root() / ("data-" + c.refresh);
    config.manifest_refresh_interval = c.refresh;
    config.ip_check_interval = c.ip_check;
    auto engine = make_engine(config);
    logs_.clear();
    ASSERT_TRUE(call(*engine, &core::Orchestrator::start));
    EXPECT_THAT(engine_messages(), IsSupersetOf(c.expected));
    EXPECT_EQ(slot_filled(engine->state()->manifest_refresh_handle), c.refresh_slot);
    EXPECT_EQ(slot_filled(engine->state()->ip_monitor_handle), c.ip_slot);
    ASSERT_TRUE(call(*engine, &core::Orchestrator::stop));
  }
}

TEST_F(StartStop, AStopOfANeverStartedEngineRunsEveryStepWithoutWaits) {
  auto engine = make_engine();
  ASSERT_TRUE(call(*engine, &core::Orchestrator::stop));
  // The exact list shows what is absent: with both handle slots empty, stop requests the end of
  // each loop but logs neither "stopped gracefully" nor a timeout.
  EXPECT_THAT(engine_messages(),
              ElementsAre("Stopping orchestrator - shutting down all services...", "Manifest refresh loop stop requested",
                          "IP monitoring loop stop requested", "Orchestrator stopped successfully"));
  EXPECT_FALSE(running(*engine));
}

TEST_F(StartStop, AStopEndsBothLoopsInOrderAndAStartAfterItRunsWithANewToken) {
  auto engine = make_engine();
  ASSERT_TRUE(call(*engine, &core::Orchestrator::start));
  // Copied out now, since the next start puts a new token into the state; the copy still shows the
  // cancellation made by stop.
  const runtime::CancellationToken first_token = engine->state()->shutdown_token.value;
  logs_.clear();

  ASSERT_TRUE(call(*engine, &core::Orchestrator::stop));
  // Both loops see the one cancelled token at once, so their own records may interleave; stop's
  // records keep their order, each loop's end before its "stopped gracefully".
  std::vector<std::string> stop_records;
  for (const std::string& message : engine_messages()) {
    if (message.find("exit") == std::string::npos) stop_records.push_back(message);
  }
  EXPECT_THAT(stop_records,
              ElementsAre("Stopping orchestrator - shutting down all services...", "Manifest refresh loop stop requested",
                          "Manifest refresh loop stopped gracefully", "IP monitoring loop stop requested",
                          "IP monitoring loop stopped gracefully", "Orchestrator stopped successfully"));
  const auto messages = engine_messages();
  auto position = [&](const char* message) { return std::find(messages.begin(), messages.end(), message); };
  // A missing "exited cleanly" record gives end() and fails the comparison. A missing right-hand
  // record would pass here, but the exact list above already requires it.
  EXPECT_LT(position("Manifest refresh loop exited cleanly"), position("Manifest refresh loop stopped gracefully"));
  EXPECT_LT(position("IP monitoring loop exited cleanly"), position("IP monitoring loop stopped gracefully"));
  EXPECT_TRUE(first_token.is_cancelled());
  EXPECT_FALSE(slot_filled(engine->state()->manifest_refresh_handle));
  EXPECT_FALSE(slot_filled(engine->state()->ip_monitor_handle));
  EXPECT_FALSE(running(*engine));

  logs_.clear();
  ASSERT_TRUE(call(*engine, &core::Orchestrator::start));
  // The history is still empty, so this message would come back if the second start tried the
  // restore again.
  EXPECT_THAT(engine_messages(), Not(Contains("No manifest history found")));
  EXPECT_FALSE(engine->state()->shutdown_token.value.is_cancelled());
  EXPECT_TRUE(running(*engine));
  // Both loops of one start watch the same, live token.
  auto& refresh = *engine->state()->manifest_refresh_handle.value;
  auto& monitor = *engine->state()->ip_monitor_handle.value;
  EXPECT_FALSE(refresh.done());
  EXPECT_FALSE(monitor.done());

  // A start on a running engine changes nothing.
  logs_.clear();
  ASSERT_TRUE(call(*engine, &core::Orchestrator::start));
  EXPECT_TRUE(engine_messages().empty()) << ::testing::PrintToString(engine_messages());
}

TEST_F(StartStop, OfTwoConcurrentStartsOneSucceedsAndTheRestoreRunsOnce) {
  auto engine = make_engine();
  store_history(*engine, {"1"});
  std::vector<Result<void>> outcomes;
  auto body = [&]() -> boost::asio::awaitable<void> {
    // Both tasks are spawned before either is waited for, so the second start can begin while the
    // first is unfinished.
    auto first = runtime::spawn(engine->state()->executor, engine->start());
    auto second = runtime::spawn(engine->state()->executor, engine->start());
    outcomes.push_back(co_await first.wait());
    outcomes.push_back(co_await second.wait());
  };
  ASSERT_TRUE(run(body()));
  ASSERT_EQ(outcomes.size(), 2U);
  // Exactly one succeeded; which one is left open, as it depends on scheduling.
  EXPECT_NE(outcomes[0].has_value(), outcomes[1].has_value());
  for (const Result<void>& outcome : outcomes) {
    if (!outcome) { EXPECT_EQ(outcome.error().to_string(), "State error: Reconciler is already running"); }
  }
  const auto messages = engine_messages();
  EXPECT_EQ(std::count(messages.begin(), messages.end(), "Restoring manifest from history: version 1"), 1);
}

TEST_F(StartStop, AStartAbandonedDuringItsRestoreLeavesTheRestoreToTheNextStart) {
  auto engine = make_engine();
  store_history(*engine, {"1"});
  auto body = [&]() -> boost::asio::awaitable<void> {
    // With the intake held, the restore waits inside set_manifest until the start is cancelled.
    auto intake = co_await engine->state()->intake_lock.lock();
    auto start = runtime::spawn(engine->state()->executor, engine->start());
    // Waits until the start is queued on the lock, so the cancel hits the restore and not a start
    // that has yet to reach it. The CO_ form is needed because gtest's ASSERT macros expand to a
    // plain return, which a coroutine cannot contain.
    CO_ASSERT_TRUE(co_await eventually([&] { return engine->state()->intake_lock.waiting() == 1; }));
    start.cancel();
    auto abandoned = co_await start.wait();
    EXPECT_FALSE(abandoned);
    // Must come before the second start, whose restore takes the same lock and would otherwise
    // wait until the deadline.
    intake.release();
    EXPECT_FALSE(engine->state()->manifest_restore_once.is_set());
    EXPECT_TRUE(co_await engine->start());
  };
  ASSERT_TRUE(run(body()));
  const auto messages = engine_messages();
  // The message is logged before set_manifest waits for the lock, so the abandoned start counts
  // once and the completed one once more.
  EXPECT_EQ(std::count(messages.begin(), messages.end(), "Restoring manifest from history: version 1"), 2);
  EXPECT_EQ(desired(*engine)->version, "1");
}

// Takes no cancellation token, so stop cannot make it end; it returns once the event is set. The
// event is passed by value to live in the coroutine's frame.
boost::asio::awaitable<void> ignore_cancellation(runtime::AsyncEvent release) { co_await release.wait(); }

TEST_F(StartStop, ALoopThatDoesNotEndInTimeIsDetachedNotAborted) {
  auto engine = make_engine();
  runtime::AsyncEvent release;
  auto plant = [&]() -> boost::asio::awaitable<void> {
    auto guard = co_await engine->state()->ip_monitor_handle.lock.lock();
    engine->state()->ip_monitor_handle.value =
        runtime::spawn(engine->state()->executor, ignore_cancellation(release), "stuck loop");
  };
  ASSERT_TRUE(run(plant()));
  // A second handle is kept because stop empties the slot, and the task is watched through this
  // one afterwards.
  auto stuck = *engine->state()->ip_monitor_handle.value;

  ASSERT_TRUE(call(*engine, &core::Orchestrator::stop));
  EXPECT_THAT(engine_messages(),
              ElementsAre("Stopping orchestrator - shutting down all services...", "Manifest refresh loop stop requested",
                          "IP monitoring loop stop requested", "IP monitoring loop did not stop within timeout",
                          "Orchestrator stopped successfully"));
  EXPECT_FALSE(stuck.done()) << "the task keeps running";
  EXPECT_FALSE(slot_filled(engine->state()->ip_monitor_handle));
  // Lets the stuck task finish before the fixture tears the runtime down. The successful wait
  // below shows that it ended by itself and was not cancelled.
  release.set();
  auto ended = [&]() -> boost::asio::awaitable<void> { EXPECT_TRUE(co_await stuck.wait()); };
  ASSERT_TRUE(run(ended()));
}

}  // namespace
}  // namespace corvane::orchestrator::testing
