// One reconcile cycle: its two stages, their bounds, the manifest hold, and what the per-service
// actions leave in the records.

#include <fstream>
#include <iterator>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "reconciler/reconciler/loop_fixture.hpp"
#include "support/http_test_server.hpp"
#include "proc/child_group.hpp"
#include "runtime/spawn.hpp"

namespace corvane::reconciler::reconciler {
namespace {

using controller::testing::is_alive;
using controller::testing::wait_until;
using log::Level;
using corvane::testing::binary_service;
using corvane::testing::static_service;
using testing::LoopFixture;
using ::testing::ElementsAre;
using ::testing::Field;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

base::UtcTime real_now() { return base::UtcTime::from_system(std::chrono::system_clock::now()); }

class ReconcileCycle : public LoopFixture {
 protected:
  // A static service whose HTTP check goes to `server`, with the record of a live instance: its
  // content exists and its port is held (by the server).
  manifest::Service checked_static(const std::string& name, const corvane::testing::HttpTestServer& server) {
    manifest::Service service = static_service(name, server.port());
    service.health_check.method = manifest::HttpCheck{"/health", std::nullopt};
    service.health_check.timeout = "60s";
    return service;
  }
  InstanceMarker static_record(const manifest::Service& service, base::UtcTime mounted_at = real_now()) {
    const fs::path content = root() / "content" / service.name;
    fs::create_directories(content);
    InstanceMarker marker;
    marker.service_name = service.name;
    marker.service_type = "static";
    marker.service_runtime_hash = service.calculate_runtime_hash();
    marker.static_info = StaticInfo{service.config.as_static()->port, content, "/", mounted_at};
    marker.created_at = mounted_at;
    return marker;
  }
  bool has_record(const std::string& name) const { return fs::exists(service_dir(name) / "instance.json"); }
  std::size_t sent(pid_t group, int signal) const {
    std::size_t count = 0;
    for (const auto& each : signals_.sent()) count += each.target == -group && each.signal == signal ? 1 : 0;
    return count;
  }
};

TEST_F(ReconcileCycle, WithoutManifestStopsNothingAndOrphansAreStoppedAfterTheManifestsServices) {
  use({});
  const manifest::Service orphan = child_service("orphan", {"forever"});
  const pid_t pid = static_cast<pid_t>(*start(orphan).status.pid);

  auto idle = reconcile();
  ASSERT_TRUE(idle) << idle.error();
  EXPECT_TRUE(idle->empty());
  EXPECT_TRUE(logged(Level::Info, "No manifest set, skipping reconciliation"));
  EXPECT_TRUE(is_alive(pid));
  EXPECT_TRUE(has_record("orphan"));

  // "wanted" has no content yet: its start begins a download and fails.
  set_manifest(manifest_of({binary_service("wanted")}));
  capture_.clear();
  auto cycle = reconcile();
  ASSERT_TRUE(cycle) << cycle.error();
  EXPECT_THAT(*cycle, ElementsAre(ReconcileResult{"wanted", ReconcileAction::start(), false,
                                                  "Service 'wanted' error: Download started in background"},
                                  ReconcileResult{"orphan", ReconcileAction::stop(), true, std::nullopt}));
  EXPECT_TRUE(logged(Level::Info, "Discovered 1 running instances"));
  EXPECT_TRUE(logged(Level::Info, "Stopping orphaned service: orphan"));
  EXPECT_FALSE(has_record("orphan"));
  EXPECT_TRUE(wait_until([&] { return !is_alive(pid); }));
  EXPECT_TRUE(block_on([](ReconcilerState& s) -> boost::asio::awaitable<bool> {
    auto latest = co_await s.last_reconciliation.lock.read();
    co_return s.last_reconciliation.value.has_value();
  }(state())));
}

// Twelve due checks against a server that holds them: three (the cycle's in-flight bound) at work
// at once, the rest waiting their turn, whatever the download turns (one here), which only a fetch
// takes; a manifest replacement waits for the whole cycle.
TEST_F(ReconcileCycle, BoundsTheServicesAtWorkAndKeepsItsManifestToTheEnd) {
  corvane::testing::HttpTestServer server;
  server.on("/health", {});
  server.hold("/health");
  config::ReconcilerLimits limits;
  limits.max_in_flight = 3;
  use({.max_parallel = 1, .limits = limits});
  std::vector<manifest::Service> services;
  for (int i = 0; i < 12; ++i) {
    services.push_back(checked_static(fmt::format("site{:02}", i), server));
    save(static_record(services.back()));
  }
  set_manifest(manifest_of(services));

  auto cycle = runtime::spawn(runtime_.executor(), reconciler().reconcile());
  ASSERT_TRUE(server.wait_until_held("/health", 3));
  // The cycle starts its pieces on one strand, in order, and each logs its begin before it first
  // waits; a fourth begun with the first three would have logged before their requests went out.
  std::size_t begun = 0;
  for (const std::string& message : capture_.messages()) begun += message.starts_with("Reconciling service: ") ? 1 : 0;
  EXPECT_EQ(begun, 3u);
  EXPECT_EQ(server.request_count("/health"), 3u);

  auto replacement = runtime::spawn(runtime_.executor(), reconciler().set_manifest(manifest_of({})));
  ASSERT_TRUE(wait_until([&] { return state().desired_manifest.lock.waiting() == 1; }));
  EXPECT_FALSE(replacement.done());

  server.release("/health");
  auto results = block_on(cycle.wait());
  ASSERT_TRUE(results) << results.error();
  ASSERT_EQ(results->size(), 12u);
  for (const ReconcileResult& result : *results) {
    EXPECT_EQ(result, (ReconcileResult{result.service_name, ReconcileAction::health_check(), true, std::nullopt}));
    EXPECT_EQ(load(result.service_name)->health.status, HealthStatus::healthy()) << result.service_name;
  }
  EXPECT_EQ(server.request_count("/health"), 12u);
  EXPECT_TRUE(block_on(replacement.wait()));
  EXPECT_TRUE(block_on(reconciler().get_manifest())->services.empty());
}

// A lane of the cycle's ten is free as soon as its service's work ends: the eleventh service begins
// while the other nine are still at work, not once all ten have ended.
TEST_F(ReconcileCycle, AServiceBeginsAsSoonAsOneOfTheTenAtWorkEnds) {
  corvane::testing::HttpTestServer server;
  // An hour's interval: no check of the cycle is cut while the test holds it.
  use({.interval = "1h"});
  std::vector<manifest::Service> services;
  auto path = [](int i) { return fmt::format("/health/{:02}", i); };
  for (int i = 0; i < 12; ++i) {
    server.on(path(i), {});
    server.hold(path(i));
    manifest::Service service = checked_static(fmt::format("site{:02}", i), server);
    service.health_check.method = manifest::HttpCheck{path(i), std::nullopt};
    services.push_back(service);
    save(static_record(services.back()));
  }
  set_manifest(manifest_of(services));
  auto held = [&] {
    std::vector<int> at_work;
    for (int i = 0; i < 12; ++i) {
      if (server.request_count(path(i)) > 0) at_work.push_back(i);
    }
    return at_work;
  };

  auto cycle = runtime::spawn(runtime_.executor(), reconciler().reconcile());
  ASSERT_TRUE(wait_until([&] { return held().size() == 10; }));
  const std::vector<int> first = held();
  server.release(path(first.front()));
  // One more begins, whichever the cycle took next, while nine stay held.
  ASSERT_TRUE(wait_until([&] { return held().size() == 11; }));
  for (int i : first) server.release(path(i));
  for (int i = 0; i < 12; ++i) server.release(path(i));
  auto results = block_on(cycle.wait());
  ASSERT_TRUE(results) << results.error();
  EXPECT_EQ(results->size(), 12u);
}

TEST_F(ReconcileCycle, AServiceOverItsTimeLimitGetsTheTimeOutResult) {
  corvane::testing::HttpTestServer server;
  server.on("/health", {});
  server.hold("/health");
  config::ReconcilerLimits limits;
  limits.service_timeout = 1s;
  use({.limits = limits});
  const manifest::Service slow = checked_static("slow", server);
  save(static_record(slow));
  set_manifest(manifest_of({slow}));

  auto cycle = reconcile();
  server.release("/health");
  ASSERT_TRUE(cycle) << cycle.error();
  EXPECT_THAT(*cycle, ElementsAre(ReconcileResult{"slow", ReconcileAction::nothing(), false,
                                                  "Reconciliation timed out after 1s"}));
  EXPECT_TRUE(logged(Level::Error, "Service 'slow' reconciliation TIMED OUT after 1s"));
  EXPECT_FALSE(load("slow")->health.last_check);
}

// A check's result belongs to the instance that was checked: a record replaced meanwhile keeps its
// own health, and a removed one stays removed.
TEST_F(ReconcileCycle, AHealthResultIsSavedOnlyIntoTheRecordOfTheCheckedInstance) {
  corvane::testing::HttpTestServer server;
  server.on("/health", {});
  server.hold("/health");
  use({});
  const manifest::Service replaced = checked_static("replaced", server);
  const manifest::Service removed = checked_static("removed", server);
  save(static_record(replaced));
  save(static_record(removed));
  set_manifest(manifest_of({replaced, removed}));

  auto cycle = runtime::spawn(runtime_.executor(), reconciler().reconcile());
  ASSERT_TRUE(server.wait_until_held("/health", 2));
  const InstanceMarker successor = static_record(replaced, *real_now().plus(1min));
  save(successor);
  ASSERT_TRUE(block_on(state().store->delete_marker("removed")));
  server.release("/health");
  auto results = block_on(cycle.wait());
  ASSERT_TRUE(results) << results.error();
  for (const ReconcileResult& result : *results) EXPECT_TRUE(result.success) << result.service_name;
  const auto kept = load("replaced");
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->static_info->mounted_at, successor.static_info->mounted_at);
  EXPECT_EQ(kept->health, successor.health);
  EXPECT_FALSE(has_record("removed"));
  EXPECT_TRUE(logged(Level::Warn, "No marker found for service replaced to update health info"));
  EXPECT_TRUE(logged(Level::Warn, "No marker found for service removed to update health info"));
}

// A result that changes only its times stays in memory, laid over the record for every reader,
// and reaches the record once it has waited about a minute; a changed verdict is written at once.
TEST_F(ReconcileCycle, AnUnchangedHealthResultReachesTheRecordWithinAMinuteAndAChangeAtOnce) {
  use({.manual_clock = true});
  clock_.set_utc(real_now());
  const fs::path flag = root() / "healthy";
  std::ofstream(flag).put('1');
  manifest::Service steady = child_service("steady", {"forever"});
  steady.health_check.method = manifest::ExecCheck{{"test", "-e", flag.string()}, std::nullopt};
  steady.health_check.interval = "10s";
  set_manifest(manifest_of({steady}));
  start(steady);
  auto cycle = [&] {
    auto results = reconcile();
    ASSERT_TRUE(results) << results.error();
    ASSERT_EQ(results->size(), 1u);
    EXPECT_EQ((*results)[0].action, ReconcileAction::health_check());
  };
  auto shown = [&] {
    std::optional<ServiceInstance> instance = block_on(reconciler().get_service("steady"));
    return instance ? instance->status.health : HealthInfo{};
  };

  cycle();
  const HealthInfo first = load("steady")->health;
  ASSERT_EQ(first.status, HealthStatus::healthy());
  ASSERT_EQ(first.last_check, clock_.now_utc());

  // Checks every 10 s; the one of second 10 waits in memory, the record keeps the first.
  for (int second = 10; second <= 60; second += 10) {
    clock_.advance(10s);
    cycle();
    EXPECT_EQ(load("steady")->health, first) << "second " << second;
    EXPECT_EQ(shown().last_check, clock_.now_utc()) << "second " << second;
    EXPECT_EQ(shown().status, HealthStatus::healthy());
  }
  // A minute after the first result held back, the newest of them is written.
  const base::UtcTime sixty = clock_.now_utc();
  clock_.advance(10s);
  cycle();
  EXPECT_EQ(load("steady")->health.last_check, sixty);
  EXPECT_EQ(shown().last_check, clock_.now_utc());

  fs::remove(flag);
  clock_.advance(10s);
  cycle();
  const HealthInfo failed = load("steady")->health;
  EXPECT_TRUE(failed.status.is_unhealthy());
  EXPECT_EQ(failed.consecutive_failures, 1u);
  EXPECT_EQ(failed.last_check, clock_.now_utc());
  EXPECT_EQ(shown(), failed);
}

// The cycle is abandoned while the orphan's stop waits out its grace; the stop still ends with
// SIGKILL and the record's removal, and later cycles do not signal it again.
TEST_F(ReconcileCycle, AnOrphanIgnoringSigtermIsKilledAfterOneSigtermEvenWhenItsCycleIsAbandoned) {
  use({.interval = "1s", .forced_shutdown = "3s"});
  const manifest::Service orphan = child_service("orphan", {"ignore-term", "text", "ignoring\n", "forever"});
  const pid_t pid = static_cast<pid_t>(*start(orphan).status.pid);
  // A SIGTERM before the child ignores it would end it at once.
  ASSERT_TRUE(wait_until([&] {
    std::ifstream out(service_dir("orphan") / "stdout.log");
    return std::string(std::istreambuf_iterator<char>(out), {}) == "ignoring\n";
  }));
  set_manifest(manifest_of({}));

  ASSERT_TRUE(block_on(reconciler().start()));
  ASSERT_TRUE(wait_until([&] { return !has_record("orphan") && !is_alive(pid); }));
  EXPECT_TRUE(wait_until([&] {
    return logged(Level::Error, "CRITICAL: Entire reconciliation cycle TIMED OUT after 2s - possible system deadlock!");
  }));
  // Two more cycles that find nothing to stop.
  const std::size_t seen = count(Level::Debug, "Starting reconciliation cycle");
  ASSERT_TRUE(wait_until([&] { return count(Level::Debug, "Starting reconciliation cycle") >= seen + 2; }));
  ASSERT_TRUE(stop_loop());
  EXPECT_EQ(sent(pid, SIGTERM), 1u);
  EXPECT_GE(sent(pid, SIGKILL), 1u) << ::testing::PrintToString(signals_.sent());
}

// A check whose own time-out exceeds what the cycle allows is cut at the cap (one interval) and
// counts as a failure; the other service's check is not held up.
TEST_F(ReconcileCycle, AHungCheckIsCutAtItsCapAndCountsAsAFailure) {
  // The cycle's own deadline so far away that the cap is the interval however late a busy machine
  // lets the check begin.
  config::ReconcilerLimits limits;
  limits.cycle_limit_factor = 1000;
  use({.interval = "2s", .limits = limits});
  manifest::Service hung = child_service("hung", {"forever"});
  // Uncut, the check would outlast the test's own deadline for the cycle.
  hung.health_check.method = manifest::ExecCheck{{"sleep", "600"}, std::nullopt};
  hung.health_check.timeout = "600s";
  manifest::Service fine = child_service("fine", {"forever"});
  fine.health_check.method = manifest::ExecCheck{{"true"}, std::nullopt};
  start_all({hung, fine});
  set_manifest(manifest_of({hung, fine}));

  auto results = reconcile();
  ASSERT_TRUE(results) << results.error();
  for (const ReconcileResult& result : *results) {
    EXPECT_EQ(result, (ReconcileResult{result.service_name, ReconcileAction::health_check(), true, std::nullopt}));
  }
  const auto record = load("hung");
  ASSERT_TRUE(record);
  EXPECT_EQ(record->health.status, HealthStatus::unhealthy("Health check timed out after 2s"));
  EXPECT_EQ(record->health.consecutive_failures, 1u);
  EXPECT_TRUE(record->health.next_check);
  EXPECT_EQ(load("fine")->health.status, HealthStatus::healthy());
  // Cut at the cap, not before it: the engine's own times of the check's begin and its result.
  std::optional<base::UtcTime> began;
  std::optional<base::UtcTime> ended;
  for (const log::Event& event : reconciler_events()) {
    if (event.message == "Checking health of service: hung") began = event.time;
    if (event.message.starts_with("Health check result for hung: ")) ended = event.time;
  }
  ASSERT_TRUE(began && ended);
  EXPECT_GE(*ended->since(*began), 2s);
}

// A policy restart advances the restart record, so `limited` with two attempts restarts twice, the
// second time only once the delay has passed, and then no more.
TEST_F(ReconcileCycle, ALimitedPolicyRestartsAsOftenAsItAllowsAndWaitsForItsDelay) {
  use({.manual_clock = true});
  auto closed = corvane::testing::bind_loopback(AF_INET, SOCK_STREAM);
  ASSERT_TRUE(closed.fd);
  const std::uint16_t dead_port = closed.port;
  closed.fd.reset();

  manifest::Service flaky = child_service("flaky", {"forever"});
  flaky.health_check.method = manifest::TcpCheck{dead_port};
  flaky.health_check.interval = "1h";
  flaky.health_check.timeout = "1s";
  flaky.restart.mode = manifest::RestartMode::Limited;
  flaky.restart.attempts = 2;
  flaky.restart.delay = "3s";
  flaky.restart.max_delay = "1m";
  // One failed check suffices.
  flaky.health_check.retries = 1;
  set_manifest(manifest_of({flaky}));
  start(flaky);

  // The manual clock stands still between the starts; it is set near real time before each, so
  // that the recorded start times still match the processes'.
  std::vector<ReconcileAction> actions;
  auto cycle = [&] {
    auto results = reconcile();
    ASSERT_TRUE(results) << results.error();
    ASSERT_EQ(results->size(), 1u);
    EXPECT_TRUE(results->front().success) << results->front().error.value_or("");
    actions.push_back(results->front().action);
  };
  cycle();  // found unhealthy
  clock_.set_utc(real_now());
  const base::UtcTime first = clock_.now_utc();
  cycle();  // restarted
  cycle();  // the new instance is found unhealthy
  cycle();  // before the delay: waits
  EXPECT_EQ(load("flaky")->restart, (RestartInfo{1, first, *first.plus(3s), 0}));
  clock_.set_utc(*first.plus(3s));
  cycle();  // restarted again
  cycle();
  EXPECT_EQ(load("flaky")->restart, (RestartInfo{2, *first.plus(3s), *first.plus(9s), 0}));
  clock_.set_utc(*first.plus(1h));
  cycle();  // attempts used up

  const auto restart = ReconcileAction::restart();
  const auto check = ReconcileAction::health_check();
  const auto nothing = ReconcileAction::nothing();
  EXPECT_THAT(actions, ElementsAre(check, restart, check, nothing, restart, check, nothing));
}

}  // namespace
}  // namespace corvane::reconciler::reconciler
