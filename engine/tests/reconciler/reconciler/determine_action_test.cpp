/*
 * Tests how the next action for one service is chosen from its desired configuration, its instance
 * if it has one, its stored record and the manifest. With an instance, a changed hash or enough
 * failed checks lead to a restart, the latter only if the policy agrees, and otherwise a due check
 * is run. Without one the service starts, unless the user stopped it, it is downloading or a
 * dependency is not ready. Records and marks must be in place before decide is called, because the
 * decision reads them then. Time comes from the fixture's clock, which moves only when a test
 * advances it.
 */
#include <gtest/gtest.h>

#include "log/capture_sink.hpp"
#include "reconciler/reconciler/reconciler_fixture.hpp"
#include "reconciler/reconciler/restart_bookkeeping.hpp"
#include "support/wait_until.hpp"
#include "runtime/async_event.hpp"
#include "runtime/spawn.hpp"

namespace corvane::reconciler::reconciler::testing {
namespace {

class DetermineActionTest : public ReconcilerFixture {
 public:
  // Blocks until the reconciler has decided. The decision pairs the action with a flag,
  // policy_restart, that is set for a restart caused by failed checks and stays false for one
  // caused by a changed hash.
  ServiceDecision decide(const manifest::Service& desired, const std::optional<ServiceInstance>& instance,
                         const manifest::Manifest& manifest) {
    return block_on(reconciler().decide(desired, instance, manifest));
  }

  // A running instance of `service` with the given health and restart records.
  ServiceInstance running(const manifest::Service& service, HealthInfo health, RestartInfo restart = {}) {
    ServiceInstance instance;
    instance.service = service;
    instance.status.state = ServiceState::Running;
    instance.status.pid = 48211;
    instance.status.health = std::move(health);
    instance.status.restart = restart;
    return instance;
  }

  // An unhealthy status comes with the run of failures that makes it count for a restart
  // (`retries`, 3 by default).
  HealthInfo due_later(HealthStatus status = HealthStatus::healthy(), std::uint32_t failures = 3) {
    HealthInfo health;
    health.status = std::move(status);
    // For a status that is not unhealthy the failures argument has no effect, so callers can leave
    // it at its default.
    if (health.status.is_unhealthy()) health.consecutive_failures = failures;
    // An hour ahead of the clock, so that a due check cannot be what decides the outcome.
    health.next_check = clock_.now_utc().plus(1h);
    return health;
  }
  HealthInfo due_now(HealthStatus status, std::uint32_t failures) {
    HealthInfo health = due_later(std::move(status), failures);
    // A next check equal to the current time already counts as due, so nothing needs to be
    // subtracted.
    health.next_check = clock_.now_utc();
    return health;
  }
};

TEST_F(DetermineActionTest, DecidesForAServiceThatHasAnInstance) {
  manifest::Service api = binary_service("api", 8080);
  manifest::Service never = api;
  never.restart.mode = manifest::RestartMode::Never;
  manifest::Service exhausted = api;
  exhausted.restart.attempts = 2;
  const base::UtcTime now = clock_.now_utc();

  struct Case {
    std::string label;
    bool record;              // a record with the desired hash
    std::string record_hash;  // overrides the record's hash when not empty
    const manifest::Service* desired;
    HealthInfo health;
    RestartInfo restart;
    ServiceDecision expected;
  };
  // Without a record there is no hash to compare, so the instance is not taken for changed and
  // goes on to its health check, which is due because no next check is set. In the last two rows
  // the policy refuses: 2 restarts of 2 attempts are used up, and after 1 restart the next is
  // allowed only a minute from now.
  const std::vector<Case> cases = {
      {"changed configuration", true, std::string(64, 'b'), &api, due_later(), {},
       {ReconcileAction::restart(), false}},
      {"record gone, check due", false, "", &api, HealthInfo{}, {}, {ReconcileAction::health_check(), false}},
      {"same hash, no next check", true, "", &api, HealthInfo{}, {}, {ReconcileAction::health_check(), false}},
      {"same hash, check not due", true, "", &api, due_later(), {}, {ReconcileAction::nothing(), false}},
      {"unhealthy, policy allows", true, "", &api, due_later(HealthStatus::unhealthy("HTTP 503")), {},
       {ReconcileAction::restart(), true}},
      {"unhealthy, mode never", true, "", &never, due_later(HealthStatus::unhealthy("HTTP 503")), {},
       {ReconcileAction::nothing(), false}},
      {"unhealthy, attempts used up", true, "", &exhausted, due_later(HealthStatus::unhealthy("x")),
       RestartInfo{2, now, std::nullopt, 0}, {ReconcileAction::nothing(), false}},
      {"unhealthy, not eligible yet", true, "", &api, due_later(HealthStatus::unhealthy("x")),
       RestartInfo{1, now, now.plus(1min), 0}, {ReconcileAction::nothing(), false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The rows share one store, so the record of the row before is deleted first; otherwise
    // "record gone" would find one.
    ASSERT_TRUE(block_on(state().store->delete_marker("api")));
    if (c.record) {
      // Built from the row's own desired service, so the hashes agree unless record_hash replaces
      // the stored one. That keeps the rows about health and policy from ending in a restart for a
      // changed configuration.
      InstanceMarker marker = record_of(*c.desired);
      if (!c.record_hash.empty()) marker.service_runtime_hash = c.record_hash;
      save(marker);
    }
    const manifest::Manifest manifest = manifest_of({*c.desired});
    EXPECT_EQ(decide(*c.desired, running(*c.desired, c.health, c.restart), manifest), c.expected);
  }
}

TEST_F(DetermineActionTest, AChangedConfigurationIsLoggedWithBothHashes) {
  log::CaptureSink capture;
  manifest::Service api = binary_service("api", 8080);
  InstanceMarker marker = record_of(api);
  marker.service_runtime_hash = std::string(64, 'b');
  save(marker);
  // Stopped by the user, but its stop failed: the instance is decided like any other.
  mark_stopped_by_user("api");
  EXPECT_EQ(decide(api, running(api, due_later()), manifest_of({api})).action, ReconcileAction::restart());
  // The left hash comes from the stored record and the right one is computed from the desired
  // service, so the message reads from old to new.
  EXPECT_TRUE(capture.contains(log::Level::Info, "Service 'api' configuration changed (hash: " +
                                                     std::string(64, 'b') + " -> " + api.calculate_runtime_hash() +
                                                     "), needs restart"));
}

TEST_F(DetermineActionTest, AServiceWithoutInstanceStartsUnlessStoppedOrDownloading) {
  log::CaptureSink capture;
  manifest::Service api = binary_service("api");
  const manifest::Manifest manifest = manifest_of({api});
  EXPECT_EQ(decide(api, std::nullopt, manifest).action, ReconcileAction::start());

  set_downloading("api");
  EXPECT_EQ(decide(api, std::nullopt, manifest).action, ReconcileAction::nothing());
  EXPECT_TRUE(capture.contains(log::Level::Debug, "Service 'api' is currently downloading, skipping start"));

  // Without this, the last check below would find the download message of the step before.
  capture.clear();
  // The download mark is still set at this point. That its message does not appear again shows
  // that the user's stop is looked at first.
  mark_stopped_by_user("api");
  EXPECT_EQ(decide(api, std::nullopt, manifest).action, ReconcileAction::nothing());
  EXPECT_TRUE(capture.contains(log::Level::Debug, "Service 'api' was intentionally stopped, not auto-restarting"));
  EXPECT_FALSE(capture.contains(log::Level::Debug, "Service 'api' is currently downloading, skipping start"));
}

TEST_F(DetermineActionTest, WaitsForTheFirstDependencyThatIsNotReady) {
  struct Case {
    std::string label;
    // Receives the fixture as an argument and runs in the loop, after the traces of the row before
    // are gone.
    std::function<void(DetermineActionTest&)> arrange;
    bool db_in_manifest;
    std::optional<std::string> reason;  // none: Start
  };
  const manifest::Service db = binary_service("db", 5432);
  // Hands back a function instead of saving at once: the table is built before the loop starts,
  // and a record saved then would be deleted before its row is reached.
  auto record_with = [db](HealthStatus status) {
    return [db, status](DetermineActionTest& t) {
      HealthInfo health;
      health.status = status;
      t.save(t.record_of(db, health));
    };
  };
  // A dependency without a record is "not found" if the manifest does not name it either; if it
  // does, it counts as Stopped, or as Downloading while its download is marked. Once there is a
  // record, the health stored in it decides: a bare unknown waits, unhealthy waits and passes its
  // reason on, and healthy lets web start.
  const std::vector<Case> cases = {
      {"named nowhere", [](DetermineActionTest&) {}, false, "dependency 'db' not found"},
      {"named, no record", [](DetermineActionTest&) {}, true, "dependency 'db' is not running (state: Stopped)"},
      {"named, downloading", [](DetermineActionTest& t) { t.set_downloading("db"); }, true,
       "dependency 'db' is not running (state: Downloading)"},
      {"record, health unknown", record_with(HealthStatus::unknown()), true, "dependency 'db' health check pending"},
      {"record, unhealthy", record_with(HealthStatus::unhealthy("HTTP 503")), true,
       "dependency 'db' is unhealthy: HTTP 503"},
      {"record, healthy", record_with(HealthStatus::healthy()), true, std::nullopt},
      // Judged by its record alone when the manifest does not name it.
      {"only a record, healthy", record_with(HealthStatus::healthy()), false, std::nullopt},
      {"only a record, unknown", record_with(HealthStatus::unknown()), false, "dependency 'db' health check pending"},
  };
  const manifest::Service web = binary_service("web", 3000, {"db"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // A row can leave two traces, the record and the download mark. Both have to be cleared, since
    // either would change the state reported for db.
    ASSERT_TRUE(block_on(state().store->delete_marker("db")));
    block_on(state().controller->clear_download_result("db"));
    c.arrange(*this);
    const manifest::Manifest manifest = c.db_in_manifest ? manifest_of({web, db}) : manifest_of({web});
    // Created after the arranging, so it holds only what the decision logs.
    log::CaptureSink capture;
    const ServiceDecision decision = decide(web, std::nullopt, manifest);
    if (!c.reason) {
      EXPECT_EQ(decision.action, ReconcileAction::start());
      continue;
    }
    EXPECT_EQ(decision.action, ReconcileAction::waiting_for_dependency(*c.reason));
    EXPECT_TRUE(capture.contains(log::Level::Debug, "Service 'web' waiting for dependencies: " + *c.reason));
  }
}

TEST_F(DetermineActionTest, DependenciesAreJudgedInOrderAndTheFirstNotReadyEndsTheLookUp) {
  const manifest::Service db = binary_service("db", 5432);
  HealthInfo healthy;
  healthy.status = HealthStatus::healthy();
  save(record_of(db, healthy));
  const manifest::Service web = binary_service("web", 3000, {"db", "cache"});
  // db has a healthy record and passes, so the look-up moves on to cache, which neither the
  // manifest nor a record knows.
  EXPECT_EQ(decide(web, std::nullopt, manifest_of({web, db})).action,
            ReconcileAction::waiting_for_dependency("dependency 'cache' not found"));

  // With cache in front the reason stays the same: a ready dependency does not hide a missing one,
  // wherever it stands in the list.
  const manifest::Service reversed = binary_service("web", 3000, {"cache", "db"});
  EXPECT_EQ(decide(reversed, std::nullopt, manifest_of({reversed, db})).action,
            ReconcileAction::waiting_for_dependency("dependency 'cache' not found"));
}

// Manifests handed over as objects are not validated: a cycle of dependencies only waits.
TEST_F(DetermineActionTest, ADependencyCycleWaitsInsteadOfLooping) {
  const manifest::Service a = binary_service("a", std::nullopt, {"b"});
  const manifest::Service b = binary_service("b", std::nullopt, {"a"});
  const manifest::Manifest manifest = manifest_of({a, b});
  // Only the state of the direct dependency is judged, not what that one waits for in turn.
  // Neither service has a record, so each sees the other as Stopped and both wait.
  EXPECT_EQ(decide(a, std::nullopt, manifest).action,
            ReconcileAction::waiting_for_dependency("dependency 'b' is not running (state: Stopped)"));
  EXPECT_EQ(decide(b, std::nullopt, manifest).action,
            ReconcileAction::waiting_for_dependency("dependency 'a' is not running (state: Stopped)"));
}

// The decision runs under the cycle's read hold; with a replacement queued behind that hold, a
// second read of the manifest lock would never be granted.
TEST_F(DetermineActionTest, LooksUpDependenciesWithoutTakingTheManifestLock) {
  const manifest::Service db = binary_service("db", 5432);
  const manifest::Service web = binary_service("web", 3000, {"db"});
  set_manifest(manifest_of({web, db}));
  // A second read of the lock would hang here, and the deadline turns that into a failed test. The
  // service is passed as a parameter because a coroutine keeps its parameters in its own frame,
  // while captures belong to the lambda object and end with it.
  ASSERT_TRUE(runtime::testing::run_with_deadline(runtime_, [](DetermineActionTest& t, manifest::Service web)
                                                                        -> boost::asio::awaitable<void> {
    ReconcilerState& state = t.state();
    // Plays the part of the cycle, which holds the lock for reading while it decides.
    auto hold = co_await state.desired_manifest.lock.read();
    auto replacement = runtime::spawn(state.executor, t.reconciler().set_manifest(t.manifest_of({web})));
    // The replacement must really be queued before the decision starts. With no writer in line, a
    // second read could be granted and the test would show nothing.
    CO_ASSERT_TRUE(co_await runtime::testing::eventually([&] { return state.desired_manifest.lock.waiting() == 1; }));
    // The manifest comes in as an argument, taken from the value that the hold protects, so the
    // decision has no need to lock for itself.
    ReconcileAction action = co_await t.reconciler().determine_action(web, std::nullopt, *state.desired_manifest.value);
    EXPECT_EQ(action, ReconcileAction::waiting_for_dependency("dependency 'db' is not running (state: Stopped)"));
    // Must come before the wait: the replacement cannot get the lock while this hold lasts, so
    // waiting first would never end.
    hold.unlock();
    co_await replacement.wait();
  }(*this, web)));
}

// An instance that counts as unhealthy is restarted even when its next check is due, as it is
// at every cycle when `interval` is at most the reconcile interval.
TEST_F(DetermineActionTest, ADueCheckNeverPostponesARestart) {
  manifest::Service api = binary_service("api", 8080);
  api.health_check.interval = "4s";
  save(record_of(api));
  const manifest::Manifest manifest = manifest_of({api});
  // Three failures call for a restart and the check is due as well; the restart wins and is
  // flagged as one made by the policy.
  EXPECT_EQ(decide(api, running(api, due_now(HealthStatus::unhealthy("HTTP 503"), 3)), manifest),
            (ServiceDecision{ReconcileAction::restart(), true}));
  // When the policy refuses, the due check runs.
  const base::UtcTime now = clock_.now_utc();
  // One restart is on record and the next is allowed a minute from now, so the policy refuses.
  // With the check not yet due, the same refusal would lead to no action at all.
  EXPECT_EQ(decide(api, running(api, due_now(HealthStatus::unhealthy("HTTP 503"), 3), RestartInfo{1, now, now.plus(1min), 0}),
                   manifest),
            (ServiceDecision{ReconcileAction::health_check(), false}));
}

// `retries` failed checks in a row make an instance unhealthy for a restart; 0 counts as 1.
TEST_F(DetermineActionTest, RetriesIsTheRunOfFailedChecksARestartNeeds) {
  manifest::Service api = binary_service("api", 8080);
  save(record_of(api));
  struct Case {
    std::uint32_t retries;
    std::uint32_t failures;
    bool restart;
  };
  // The run only has to reach `retries`, not match it: with 3, two failures are too few, while 3
  // and 7 both restart. With 5, four are still too few.
  for (const Case c : {Case{3, 1, false}, Case{3, 2, false}, Case{3, 3, true}, Case{3, 7, true}, Case{1, 1, true},
                       Case{0, 1, true}, Case{5, 4, false}}) {
    SCOPED_TRACE(::testing::Message() << "retries " << c.retries << ", failures " << c.failures);
    api.health_check.retries = c.retries;
    // Saved again after each change of `retries`, so that the record is made from the same service
    // that is decided on. A differing hash would also give a restart, but for another reason and
    // without the policy flag.
    save(record_of(api));
    const ServiceDecision decision =
        decide(api, running(api, due_later(HealthStatus::unhealthy("HTTP 503"), c.failures)), manifest_of({api}));
    EXPECT_EQ(decision, (c.restart ? ServiceDecision{ReconcileAction::restart(), true} : ServiceDecision{}));
  }
}

// A check with nothing to check (no port) leaves the status unknown and restarts nobody; a
// dependency so checked counts as ready.
TEST_F(DetermineActionTest, NothingToCheckRestartsNobodyAndIsNoPendingCheck) {
  manifest::Service worker = binary_service("worker");
  save(record_of(worker));
  // The next check is an hour away, so neither a due check nor a failure asks for anything, and
  // the decision stays empty.
  HealthInfo nothing_to_check = due_later(HealthStatus::unknown("No HTTP endpoint configured"));
  EXPECT_EQ(decide(worker, running(worker, nothing_to_check), manifest_of({worker})), ServiceDecision{});

  HealthInfo recorded;
  // The text makes the difference. An unknown status without one is reported as a pending health
  // check and holds a dependent service back; with this one, web may start.
  recorded.status = HealthStatus::unknown("No HTTP endpoint configured");
  save(record_of(worker, recorded));
  const manifest::Service web = binary_service("web", 3000, {"worker"});
  EXPECT_EQ(decide(web, std::nullopt, manifest_of({web, worker})).action, ReconcileAction::start());
}

// While an operation of the service runs or waits in its slot, no other is decided for it.
TEST_F(DetermineActionTest, AnOperationInItsSlotMeansNoNewDecisionUntilItEnds) {
  manifest::Service api = binary_service("api", 8080);
  InstanceMarker marker = record_of(api);
  // With a differing hash there is a restart to decide on once the slot is free. Without it, an
  // empty decision would not show that the slot was the cause.
  marker.service_runtime_hash = std::string(64, 'b');
  save(marker);
  const manifest::Manifest manifest = manifest_of({api});
  runtime::AsyncEvent release;
  // Keeps the slot occupied until the test sets the event. The lambda holds its own copy of the
  // event, and setting the outer one still wakes the operation, so copies act as one.
  std::function<boost::asio::awaitable<Result<int>>()> operation = [release]() -> boost::asio::awaitable<Result<int>> {
    co_await release.wait();
    co_return 1;
  };
  auto held = runtime::spawn(runtime_.executor(), state().controller->operation_slots().run<int>("api", operation));
  // Spawning does not mean that the operation already has its slot, so the test waits until it
  // does; a decision made too early would be the restart.
  ASSERT_TRUE(corvane::testing::wait_until([&] { return state().controller->operation_slots().busy("api"); }));
  EXPECT_EQ(decide(api, running(api, due_later()), manifest), ServiceDecision{});
  // The slot counts without an instance as well: the service would otherwise be started here.
  EXPECT_EQ(decide(api, std::nullopt, manifest), ServiceDecision{});
  release.set();
  ASSERT_TRUE(block_on(held.wait()));
  // The decision looks at the slot and not at the operation's result, so the slot is waited for
  // separately.
  ASSERT_TRUE(corvane::testing::wait_until([&] { return !state().controller->operation_slots().busy("api"); }));
  EXPECT_EQ(decide(api, running(api, due_later()), manifest), (ServiceDecision{ReconcileAction::restart(), false}));
}

// The restart policy `limited` with 2 attempts: two restarts at least `delay` apart, then none.
TEST_F(DetermineActionTest, LimitedRestartsTakeEffectThroughTheBookkeeping) {
  manifest::Service api = binary_service("api", 8080);
  api.restart = manifest::RestartConfig{manifest::RestartMode::Limited, 2, "10s", "5m"};
  save(record_of(api));
  const manifest::Manifest manifest = manifest_of({api});
  const config::ReconcilerLimits limits;
  RestartInfo restart;
  std::vector<base::UtcTime> restarts;
  // One decision per simulated second for two minutes, with the service unhealthy all the time.
  for (int second = 0; second < 120; ++second) {
    const ServiceDecision decision =
        decide(api, running(api, due_later(HealthStatus::unhealthy("down")), restart), manifest);
    // decide does not count the restart itself, so the loop carries the advanced record into the
    // next decision. Without that the count would stay at 0 and each second would bring another
    // restart.
    if (decision.policy_restart) {
      restarts.push_back(clock_.now_utc());
      restart = advance_restart_record(restart, api.restart, clock_.now_utc(), limits);
    }
    clock_.advance(1s);
  }
  // The second restart brings count to 2, equal to attempts, and from then on the policy refuses
  // however much time passes. The limit, not the end of the loop, is what keeps a third from
  // happening.
  ASSERT_EQ(restarts.size(), 2u);
  EXPECT_GE(*restarts[1].since(restarts[0]), 10s);
  EXPECT_EQ(restart.count, 2u);
}

}  // namespace
}  // namespace corvane::reconciler::reconciler::testing
