// An instance that ends on its own: the restart policy governs its next start as it governs an
// unhealthy instance's restart, and the views show the service Failed with how it ended.

#include <signal.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "reconciler/reconciler/loop_fixture.hpp"

namespace corvane::reconciler::reconciler {
namespace {

using controller::testing::wait_until;
using log::Level;
using testing::LoopFixture;
using namespace std::chrono_literals;

base::UtcTime real_now() { return base::UtcTime::from_system(std::chrono::system_clock::now()); }

class ExitPolicy : public LoopFixture {
 protected:
  // test_child doing `args`, checked by a command that always passes, so that only its end counts.
  manifest::Service quitting(const std::string& name, std::vector<std::string> args, manifest::RestartMode mode) {
    manifest::Service service = child_service(name, std::move(args));
    service.health_check.method = manifest::ExecCheck{{"true"}, std::nullopt};
    service.health_check.interval = "1h";
    service.restart.mode = mode;
    return service;
  }

  // The one result of a cycle over a one-service manifest.
  ReconcileResult cycle() {
    auto results = reconcile();
    if (!results) throw std::runtime_error(results.error().to_string());
    if (results->size() != 1) throw std::runtime_error("expected one result");
    return results->front();
  }

  pid_t recorded_pid(const std::string& name) {
    const auto record = load(name);
    return record && record->process ? static_cast<pid_t>(record->process->pid) : 0;
  }

  // Waits until the controller has reaped the recorded child of `name`.
  void wait_for_end(const std::string& name) {
    const pid_t pid = recorded_pid(name);
    ASSERT_NE(pid, 0);
    ASSERT_TRUE(wait_until([&] { return state().controller->child_exits().peek_status(name, pid).has_value(); }));
  }

  ServiceInstance shown(const std::string& name) {
    auto instance = block_on(reconciler().get_service(name));
    if (!instance) throw std::runtime_error("no instance shown");
    return *instance;
  }

  const ServiceInstance* listed(const std::vector<ServiceInstance>& all, const std::string& name) {
    for (const ServiceInstance& instance : all) {
      if (instance.service.name == name) return &instance;
    }
    return nullptr;
  }
};

TEST_F(ExitPolicy, NeverLeavesAServiceThatExitedStoppedAndShowsItFailed) {
  use({});
  const manifest::Service quits = quitting("quits", {"exit", "3"}, manifest::RestartMode::Never);
  set_manifest(manifest_of({quits}));

  EXPECT_EQ(cycle(), (ReconcileResult{"quits", ReconcileAction::start(), true, std::nullopt}));
  wait_for_end("quits");
  // Shown as it is before any cycle looked.
  EXPECT_EQ(shown("quits").status.state, ServiceState::Failed);
  EXPECT_EQ(shown("quits").status.error_message, "exited with status 3");

  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(cycle(), (ReconcileResult{"quits", ReconcileAction::nothing(), true, std::nullopt}));
    EXPECT_FALSE(load("quits"));
  }
  EXPECT_EQ(count(Level::Info, "Starting service: quits"), 1u);
  EXPECT_TRUE(logged(Level::Warn, "Service 'quits' exited with status 3 (restarts so far: 0)"));

  const ServiceInstance failed = shown("quits");
  EXPECT_EQ(failed.status.state, ServiceState::Failed);
  EXPECT_EQ(failed.status.error_message, "exited with status 3");
  EXPECT_EQ(failed.status.restart.count, 0u);
  EXPECT_FALSE(failed.status.pid);
  const auto all = block_on(reconciler().list_services());
  ASSERT_TRUE(listed(all, "quits"));
  EXPECT_EQ(listed(all, "quits")->status, failed.status);
  const ReconcilerStatus status = block_on(reconciler().get_status());
  EXPECT_EQ(status.services_failed, 1u);
  EXPECT_EQ(status.services_running, 0u);
  EXPECT_EQ(status.services_stopped, 0u);
}

// `limited` counts each end against its attempts; the first restart comes at once, the next only
// once `delay` has passed, and none when the attempts are used up.
TEST_F(ExitPolicy, LimitedCountsEndsAgainstItsAttemptsAndWaitsForItsDelay) {
  use({.manual_clock = true});
  // Near real time, so that the recorded start times match the processes'.
  clock_.set_utc(real_now());
  const base::UtcTime t0 = clock_.now_utc();
  manifest::Service flaky = quitting("flaky", {"exit", "3"}, manifest::RestartMode::Limited);
  flaky.restart.attempts = 2;
  flaky.restart.delay = "1m";
  flaky.restart.max_delay = "1h";
  set_manifest(manifest_of({flaky}));

  EXPECT_EQ(cycle().action, ReconcileAction::start());
  wait_for_end("flaky");
  EXPECT_EQ(cycle(), (ReconcileResult{"flaky", ReconcileAction::start(), true, std::nullopt}));
  EXPECT_TRUE(logged(Level::Info, "Restarting service 'flaky' (exited with status 3; restart 1)"));
  EXPECT_EQ(load("flaky")->restart, (RestartInfo{1, t0, *t0.plus(1min), 0}));
  wait_for_end("flaky");

  EXPECT_EQ(cycle().action, ReconcileAction::nothing());
  ServiceInstance waiting = shown("flaky");
  EXPECT_EQ(waiting.status.state, ServiceState::Failed);
  EXPECT_EQ(waiting.status.error_message, "exited with status 3");
  EXPECT_EQ(waiting.status.restart.count, 1u);
  clock_.set_utc(*t0.plus(59s));
  EXPECT_EQ(cycle().action, ReconcileAction::nothing());

  clock_.set_utc(*t0.plus(1min));
  EXPECT_EQ(cycle(), (ReconcileResult{"flaky", ReconcileAction::start(), true, std::nullopt}));
  EXPECT_EQ(load("flaky")->restart, (RestartInfo{2, *t0.plus(1min), *t0.plus(3min), 0}));
  wait_for_end("flaky");

  clock_.set_utc(*t0.plus(10h));
  EXPECT_EQ(cycle().action, ReconcileAction::nothing());
  EXPECT_EQ(cycle().action, ReconcileAction::nothing());
  EXPECT_EQ(count(Level::Info, "Starting service: flaky"), 3u);
  const ServiceInstance used_up = shown("flaky");
  EXPECT_EQ(used_up.status.state, ServiceState::Failed);
  EXPECT_EQ(used_up.status.restart.count, 2u);
}

TEST_F(ExitPolicy, AlwaysRestartsAKilledChildAtOnceThenWaitsItsDelay) {
  use({});
  const manifest::Service victim = quitting("victim", {"forever"}, manifest::RestartMode::Always);
  set_manifest(manifest_of({victim}));
  EXPECT_EQ(cycle().action, ReconcileAction::start());

  const pid_t first = recorded_pid("victim");
  ASSERT_EQ(::kill(first, SIGKILL), 0);
  wait_for_end("victim");
  EXPECT_EQ(cycle(), (ReconcileResult{"victim", ReconcileAction::start(), true, std::nullopt}));
  EXPECT_TRUE(logged(Level::Warn, "Service 'victim' killed by signal 9 (restarts so far: 0)"));
  const pid_t second = recorded_pid("victim");
  EXPECT_NE(second, first);
  EXPECT_EQ(shown("victim").status.state, ServiceState::Running);

  ASSERT_EQ(::kill(second, SIGKILL), 0);
  wait_for_end("victim");
  // The default delay of 15 s has not passed since the restart.
  EXPECT_EQ(cycle().action, ReconcileAction::nothing());
  const ServiceInstance waiting = shown("victim");
  EXPECT_EQ(waiting.status.state, ServiceState::Failed);
  EXPECT_EQ(waiting.status.error_message, "killed by signal 9");
  EXPECT_EQ(waiting.status.restart.count, 1u);
}

// How an adopted instance ended cannot be known: it is shown as "exited".
TEST_F(ExitPolicy, AnEndWithoutAKnownStatusIsShownAsExited) {
  use({});
  const manifest::Service adopted = quitting("adopted", {"forever"}, manifest::RestartMode::Never);
  set_manifest(manifest_of({adopted}));
  EXPECT_EQ(cycle().action, ReconcileAction::start());
  const pid_t pid = recorded_pid("adopted");
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  wait_for_end("adopted");
  // As if another engine had launched it.
  ASSERT_TRUE(state().controller->child_exits().take_status("adopted", pid));

  EXPECT_EQ(cycle().action, ReconcileAction::nothing());
  EXPECT_EQ(shown("adopted").status.state, ServiceState::Failed);
  EXPECT_EQ(shown("adopted").status.error_message, "exited");
}

// The bookkeeping goes with a user start, a changed definition and a start of the loop; a stop by
// the user or the engine is no end on its own.
TEST_F(ExitPolicy, AUserStartAChangedDefinitionOrALoopStartForgetsTheEndAndAStopIsNoEnd) {
  use({});
  const manifest::Service quits = quitting("quits", {"sleep", "300", "exit", "3"}, manifest::RestartMode::Never);
  const manifest::Service steady = quitting("steady", {"forever"}, manifest::RestartMode::Never);
  set_manifest(manifest_of({quits}));
  EXPECT_EQ(cycle().action, ReconcileAction::start());
  ASSERT_EQ(::kill(recorded_pid("quits"), SIGTERM), 0);
  wait_for_end("quits");
  EXPECT_EQ(cycle().action, ReconcileAction::nothing());
  ASSERT_TRUE(state().exits.find("quits"));
  EXPECT_EQ(shown("quits").status.error_message, "killed by signal 15");

  ASSERT_TRUE(block_on(reconciler().start_service("quits")));
  EXPECT_FALSE(state().exits.find("quits"));
  EXPECT_EQ(shown("quits").status.state, ServiceState::Running);
  ASSERT_EQ(::kill(recorded_pid("quits"), SIGKILL), 0);
  wait_for_end("quits");
  EXPECT_EQ(cycle().action, ReconcileAction::nothing());
  EXPECT_EQ(shown("quits").status.error_message, "killed by signal 9");

  manifest::Service changed = quits;
  changed.config.as_binary()->args = {"forever"};
  set_manifest(manifest_of({changed}));
  EXPECT_EQ(shown("quits").status.state, ServiceState::Stopped);
  EXPECT_EQ(cycle(), (ReconcileResult{"quits", ReconcileAction::start(), true, std::nullopt}));
  EXPECT_FALSE(state().exits.find("quits"));

  // A user's stop ends the instance itself.
  ASSERT_TRUE(block_on(reconciler().stop_service("quits")));
  EXPECT_EQ(cycle().action, ReconcileAction::nothing());
  EXPECT_FALSE(state().exits.find("quits"));
  EXPECT_EQ(shown("quits").status.state, ServiceState::Stopped);

  // An engine stop of every service neither.
  set_manifest(manifest_of({steady}));
  EXPECT_EQ(cycle().action, ReconcileAction::start());
  ASSERT_TRUE(block_on(reconciler().stop_all_services()));
  EXPECT_EQ(cycle().action, ReconcileAction::start());
  EXPECT_FALSE(state().exits.find("steady"));

  state().exits.ended("steady", ServiceExit{steady.calculate_runtime_hash(), "exited", {}});
  ASSERT_TRUE(block_on(reconciler().start()));
  EXPECT_FALSE(state().exits.find("steady"));
}

}  // namespace
}  // namespace corvane::reconciler::reconciler
