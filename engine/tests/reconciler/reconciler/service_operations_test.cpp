#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "log/capture_sink.hpp"
#include "reconciler/controller/controller_fixture.hpp"
#include "reconciler/health/loopback_listener.hpp"
#include "reconciler/reconciler/health_update.hpp"
#include "reconciler/reconciler/reconciler_fixture.hpp"
#include "runtime/async_event.hpp"
#include "runtime/spawn.hpp"

namespace corvane::reconciler::reconciler::testing {
namespace {

using health::testing::closed_port;
using health::testing::LoopbackListener;

// A child of the test that only waits; killed and reaped at the end.
class WaitingChild {
 public:
  // fork returns 0 in the child, which stays inside this constructor: it sleeps in pause and
  // leaves through _exit, so it neither goes on with the test run nor runs the parent's exit
  // handlers and destructors.
  WaitingChild() : pid_(::fork()) {
    if (pid_ == 0) {
      ::pause();
      ::_exit(0);
    }
  }
  ~WaitingChild() { end(); }
  // Can be called early by a test and again by the destructor. The check on pid_ matters because
  // kill with 0 or -1 addresses a whole group of processes instead of one. Reaping matters too: a
  // killed child that nobody waits for remains a zombie and keeps its pid.
  void end() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_;
};

class ServiceOperationsTest : public ReconcilerFixture {
 public:
  manifest::Service tcp_checked(manifest::Service service, std::uint16_t port) {
    service.health_check.method = manifest::TcpCheck{port};
    service.health_check.timeout = "2s";
    return service;
  }
  // The static service's content, as a finished download leaves it.
  void unpack(const manifest::Service& service) {
    write_file(state().controller->hash_dir(service) / "extracted" / "index.html", "<p>hi</p>");
  }
};

TEST_F(ServiceOperationsTest, UserOperationsRefuseNamesTheyDoNotKnow) {
  EXPECT_EQ(block_on(reconciler().start_service("api")).error().to_string(), "Service 'api' not found");
  EXPECT_EQ(block_on(reconciler().check_health_service("api")).error().to_string(), "Service 'api' not found");
  EXPECT_EQ(block_on(reconciler().stop_service("api")).error().to_string(), "Service 'api' not found");
  // The calls above ran with no manifest set. They are repeated with one that names another
  // service, and the error text must be the same.
  set_manifest(manifest_of({binary_service("web")}));
  EXPECT_EQ(block_on(reconciler().start_service("api")).error().to_string(), "Service 'api' not found");
  EXPECT_EQ(block_on(reconciler().check_health_service("api")).error().to_string(), "Service 'api' not found");
  EXPECT_EQ(block_on(reconciler().stop_service("api")).error().to_string(), "Service 'api' not found");
  // The refused stop must not leave the name in the set.
  EXPECT_FALSE(stopped_by_user("api"));
}

TEST_F(ServiceOperationsTest, StartRefusesABinaryServiceWhoseRecordedProcessLives) {
  const manifest::Service api = binary_service("api");
  set_manifest(manifest_of({api}));
  mark_stopped_by_user("api");
  WaitingChild child;
  InstanceMarker marker = record_of(api);
  // The pid belongs to a live child and the start time comes from the system clock, so both parts
  // of the recorded identity fit a process that was started just now.
  marker.process->pid = static_cast<std::uint32_t>(child.pid());
  marker.process->started_at = base::system_clock().now_utc();
  save(marker);

  auto refused = block_on(reconciler().start_service("api"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "Service 'api' error: Service is already running");
  // The start that ends a user's restart takes the running instance as started, and the service as
  // the user's again.
  using WhenRunning = Reconciler::WhenRunning;
  EXPECT_TRUE(block_on(reconciler().start_service("api", WhenRunning::counts_as_started)));
  EXPECT_FALSE(stopped_by_user("api"));
  // The accepted start above cleared the mark, so it is set again; otherwise the failing start
  // below could not show that it leaves the mark in place.
  mark_stopped_by_user("api");

  // Once the process is gone the controller's start decides; its failure leaves the set alone.
  child.end();
  auto started = block_on(reconciler().start_service("api"));
  ASSERT_FALSE(started);
  EXPECT_NE(started.error().to_string().find("Download started in background"), std::string::npos)
      << started.error().to_string();
  EXPECT_TRUE(stopped_by_user("api"));
  // The background download must have ended before the runtime goes, or its task is left behind.
  EXPECT_TRUE(controller::testing::wait_until([&] { return !block_on(state().controller->is_downloading("api")); }));
}

TEST_F(ServiceOperationsTest, AUserStartAndStopOfAStaticService) {
  log::CaptureSink capture;
  const manifest::Service web = static_service("web", closed_port());
  set_manifest(manifest_of({web}));
  // The content has to be in place before the start, so that the start can succeed at once instead
  // of reporting a download in the background.
  unpack(web);
  mark_stopped_by_user("web");

  auto started = block_on(reconciler().start_service("web"));
  ASSERT_TRUE(started) << started.error().to_string();
  EXPECT_TRUE(capture.contains(log::Level::Info, "Service 'web' started"));
  EXPECT_FALSE(stopped_by_user("web"));
  // A successful start has three effects, each checked: the log line, the cleared mark and a
  // stored record. The stop below reverses the last two.
  ASSERT_TRUE(load("web"));

  auto stopped = block_on(reconciler().stop_service("web"));
  ASSERT_TRUE(stopped) << stopped.error().to_string();
  EXPECT_TRUE(capture.contains(log::Level::Info, "Service 'web' stopped"));
  EXPECT_TRUE(stopped_by_user("web"));
  EXPECT_FALSE(load("web"));
}

// The name enters the set before the stop; the stopped line is written only for a stop that worked.
TEST_F(ServiceOperationsTest, AFailedStopKeepsTheNameAndLogsNoStop) {
  log::CaptureSink capture;
  // The listener lives in the test's own process, so the port's holder is getpid(), a process that
  // no record ties to api. The stop must report that holder rather than end it.
  LoopbackListener holder;
  set_manifest(manifest_of({binary_service("api", holder.port())}));
  auto stopped = block_on(reconciler().stop_service("api"));
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().to_string(),
            "Service 'api' error: Port " + std::to_string(holder.port()) + " is held by PID " +
                std::to_string(::getpid()) + ", which is not this service's process");
  EXPECT_TRUE(stopped_by_user("api"));
  EXPECT_FALSE(capture.contains(log::Level::Info, "Service 'api' stopped"));
}

TEST_F(ServiceOperationsTest, AnOnDemandCheckOfAServiceWithoutRecordSavesNothing) {
  const std::uint16_t port = closed_port();
  set_manifest(manifest_of({tcp_checked(binary_service("api", port), port)}));
  auto health = block_on(reconciler().check_health_service("api"));
  ASSERT_TRUE(health) << health.error().to_string();
  // A failed probe is a result, not an error: the call succeeds and returns an unhealthy status.
  // With no record to put it in, that result goes only to the caller.
  EXPECT_TRUE(health->status.is_unhealthy());
  EXPECT_EQ(health->last_check, clock_.now_utc());
  EXPECT_FALSE(fs::exists(service_dir("api") / "instance.json"));
}

TEST_F(ServiceOperationsTest, AnOnDemandCheckSavesIntoTheCheckedInstancesRecord) {
  LoopbackListener listener;
  const manifest::Service api = tcp_checked(binary_service("api", listener.port()), listener.port());
  set_manifest(manifest_of({api}));
  InstanceMarker marker = record_of(api);
  save(marker);

  auto health = block_on(reconciler().check_health_service("api"));
  ASSERT_TRUE(health) << health.error().to_string();
  EXPECT_EQ(health->status, HealthStatus::healthy());
  auto saved = load("api");
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->health, *health);
  // Saving replaces the health part of the record and leaves the process identity as it was.
  EXPECT_EQ(saved->process, marker.process);
}

// Stands for a stop: holds the service's slot until released, then removes the record.
boost::asio::awaitable<Result<void>> remove_after(runtime::AsyncEvent release,
                                                  std::shared_ptr<InstanceStore> store) {
  // The event is taken by value, yet set() on the test's own copy ends this wait, so copies share
  // one state.
  co_await release.wait();
  co_return co_await store->delete_marker("api");
}

// Starts that stop in api's slot; the caller waits until the slot is taken.
runtime::TaskHandle<Result<void>> start_stop_of_api(ReconcilerState& state, runtime::AsyncEvent release) {
  // The lambda is not a coroutine itself. It passes copies to remove_after, whose frame keeps
  // them, so the running stop does not depend on how long the lambda object lives.
  std::function<boost::asio::awaitable<Result<void>>()> stop = [release, store = state.store] {
    return remove_after(release, store);
  };
  return runtime::spawn(state.executor, state.controller->operation_slots().run<void>("api", std::move(stop)));
}

class HealthUpdateTest : public ReconcilerFixture {
 public:
  Result<HealthSave> save_health(ServiceStatus checked, HealthInfo health) {
    return block_on(save_health_if_same_instance(*state().controller, "api", std::move(checked), std::move(health)));
  }
  // Tests compare stored health with a fresh call of this helper, which works only while the
  // fixture's clock stands still between the two calls.
  HealthInfo healthy() const {
    HealthInfo health;
    health.status = HealthStatus::healthy();
    health.last_check = clock_.now_utc();
    return health;
  }
};

TEST_F(HealthUpdateTest, SavesOnlyIntoTheRecordOfTheCheckedInstance) {
  const InstanceMarker checked_record = record_of(binary_service("api"));
  const ServiceStatus checked = ServiceStatus::from_marker(checked_record);
  InstanceMarker restarted = checked_record;
  restarted.process->pid += 1;
  // Stands for a pid that the system has given to a later process. The pid alone would match, so
  // the start time has to be compared as well.
  InstanceMarker same_pid_later = checked_record;
  same_pid_later.process->started_at = *checked_record.process->started_at.plus(std::chrono::minutes(1));

  struct Case {
    std::string label;
    std::optional<InstanceMarker> record;
    HealthSave expected;
  };
  const std::vector<Case> cases = {
      {"same instance", checked_record, HealthSave::Saved},
      {"another pid", restarted, HealthSave::OtherInstance},
      {"same pid, other start", same_pid_later, HealthSave::OtherInstance},
      {"no record", std::nullopt, HealthSave::NoRecord},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Clears what the previous case left, which the case without a record depends on. In the first
    // round there is nothing to delete, so deleting a missing record must count as success.
    ASSERT_TRUE(block_on(state().store->delete_marker("api")));
    if (c.record) save(*c.record);
    auto outcome = save_health(checked, healthy());
    ASSERT_TRUE(outcome) << outcome.error().to_string();
    EXPECT_EQ(*outcome, c.expected);
    auto after = load("api");
    if (!c.record) {
      EXPECT_FALSE(after);
      EXPECT_FALSE(fs::exists(service_dir("api") / "instance.json"));
      continue;
    }
    ASSERT_TRUE(after);
    // A result for another instance is dropped: the record keeps the health it was saved with.
    EXPECT_EQ(after->health, c.expected == HealthSave::Saved ? healthy() : c.record->health);
    EXPECT_EQ(after->process, c.record->process);
  }
}

TEST_F(HealthUpdateTest, AStaticInstanceIsKnownByItsMountTime) {
  InstanceMarker web = corvane::reconciler::testing::static_marker("api");
  save(web);
  ServiceStatus checked = ServiceStatus::from_marker(web);
  EXPECT_EQ(save_health(checked, healthy()).value(), HealthSave::Saved);
  // A shift of one second is enough to make it another instance. The first save changed only the
  // health, so the stored start time is still the original one.
  checked.started_at = checked.started_at->plus(1s);
  EXPECT_EQ(save_health(checked, healthy()).value(), HealthSave::OtherInstance);
}

// A stop that removes the record while a check result waits to be saved: the save comes after
// the stop has ended and brings nothing back.
TEST_F(HealthUpdateTest, ASaveWaitsForARunningStopAndNeverRecreatesTheRecord) {
  const InstanceMarker record = record_of(binary_service("api"));
  save(record);
  // The lambda captures nothing and gets all it needs as arguments, because a coroutine's frame
  // keeps its parameters but not the captures of its lambda.
  ASSERT_TRUE(runtime::testing::run_with_deadline(
      runtime_,
      [](HealthUpdateTest& t, InstanceMarker record) -> boost::asio::awaitable<void> {
        ReconcilerState& state = t.state();
        runtime::AsyncEvent release;
        auto stopping = start_stop_of_api(state, release);
        // The save may be started only once the stop holds the slot. If the save went first, it
        // would find the record and return Saved.
        CO_ASSERT_TRUE(co_await runtime::testing::eventually(
            [&] { return state.controller->operation_slots().active() == 1; }));
        auto saving = runtime::spawn(
            state.executor, save_health_if_same_instance(*state.controller, "api",
                                                         ServiceStatus::from_marker(record), t.healthy()));
        // active() counts waiting operations along with the running one, so 2 means that the save
        // is queued behind the stop. Only then does an unfinished save prove that it waits.
        CO_ASSERT_TRUE(co_await runtime::testing::eventually(
            [&] { return state.controller->operation_slots().active() == 2; }));
        EXPECT_FALSE(saving.done());
        release.set();
        auto stopped = co_await stopping.wait();
        EXPECT_TRUE(stopped);
        auto saved = co_await saving.wait();
        CO_ASSERT_TRUE(saved);
        EXPECT_EQ(*saved, HealthSave::NoRecord);
      }(*this, record)));
  EXPECT_FALSE(load("api"));
  EXPECT_FALSE(fs::exists(service_dir("api") / "instance.json"));
}

// Results taken out of the backlog: those of services no operation is busy with are written at
// once, together; one whose service a stop holds waits for the stop and brings nothing back.
TEST_F(HealthUpdateTest, PendingResultsOfFreeServicesAreSavedTogetherAndABusyOneWaitsItsTurn) {
  const InstanceMarker api = record_of(binary_service("api"));
  const InstanceMarker web = record_of(binary_service("web"));
  const InstanceMarker db = record_of(binary_service("db"));
  save(api);
  save(web);
  save(db);
  // db restarts after its check: the store gets the new pid, while the pending result below is
  // built from the old record. That result must therefore be dropped, although no operation holds
  // db's slot.
  InstanceMarker db_restarted = db;
  db_restarted.process->pid += 1;
  save(db_restarted);
  HealthBacklog backlog;
  std::vector<HealthBacklog::Pending> pending;
  for (const InstanceMarker* record : {&api, &web, &db}) {
    pending.push_back(HealthBacklog::Pending{record->service_name, ServiceStatus::from_marker(*record), healthy()});
  }
  ASSERT_TRUE(runtime::testing::run_with_deadline(
      runtime_,
      [](HealthUpdateTest& t, HealthBacklog& backlog,
         std::vector<HealthBacklog::Pending> pending) -> boost::asio::awaitable<void> {
        ReconcilerState& state = t.state();
        runtime::AsyncEvent release;
        auto stopping = start_stop_of_api(state, release);
        CO_ASSERT_TRUE(co_await runtime::testing::eventually(
            [&] { return state.controller->operation_slots().active() == 1; }));
        auto saving = runtime::spawn(
            state.executor, save_pending_health(*state.controller, backlog, std::move(pending), state.clock.now_monotonic()));
        // Polled until the batch has written web's result; the run's deadline bounds it.
        for (;;) {
          // This condition needs a co_await on the store, which the plain predicate given to
          // eventually cannot do. The load result is tested in two steps: first that it succeeded,
          // then that it holds a record.
          auto web_now = co_await state.store->load("web");
          if (web_now && *web_now && (*web_now)->health == t.healthy()) break;
          // Waiting on a timer suspends this coroutine, so the save can run on the same executor
          // between two looks.
          boost::asio::steady_timer pause(state.executor, 1ms);
          co_await pause.async_wait(boost::asio::use_awaitable);
        }
        // web's result is already stored while the batch is still open, which shows that only
        // api's result waits for the stop.
        EXPECT_FALSE(saving.done());
        release.set();
        CO_ASSERT_TRUE(co_await stopping.wait());
        co_await saving.wait();
      }(*this, backlog, pending)));
  EXPECT_FALSE(load("api"));
  EXPECT_FALSE(fs::exists(service_dir("api") / "instance.json"));
  EXPECT_EQ(load("web")->health, healthy());
  EXPECT_EQ(load("db")->health, db_restarted.health);
  EXPECT_EQ(load("db")->process, db_restarted.process);
  // Neither the dropped results nor the saved one may go back into the backlog, or they would be
  // tried again.
  EXPECT_TRUE(backlog.take_all().empty());
}

}  // namespace
}  // namespace corvane::reconciler::reconciler::testing
