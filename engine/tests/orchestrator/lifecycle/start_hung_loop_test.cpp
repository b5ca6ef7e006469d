// A start while the reconcile loop's task still holds its slot but is judged hung (its
// last cycle began more than three reconcile intervals ago) fails and spawns neither loop.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "orchestrator/lifecycle/lifecycle_fixture.hpp"
#include "support/wait_until.hpp"

namespace corvane::orchestrator::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::IsSupersetOf;
using ::testing::Not;
using ::testing::Contains;

class StartHungLoop : public LifecycleFixture {
 protected:
  // The reconcile loop's first heartbeat, polled until there is one; none if it never comes.
  std::optional<base::UtcTime> first_heartbeat(const core::Orchestrator& engine) {
    std::optional<base::UtcTime> beat;
    auto poll = [&]() -> boost::asio::awaitable<void> {
      auto& state = *engine.reconciler().state();
      auto beaten = [&]() -> boost::asio::awaitable<bool> {
        auto guard = co_await state.heartbeat.lock.read();
        beat = state.heartbeat.value;
        co_return beat.has_value();
      };
      co_await corvane::testing::co_wait_until(beaten, corvane::testing::patience, 2ms);
    };
    EXPECT_TRUE(run(poll()));
    return beat;
  }
  bool reconciler_running(const core::Orchestrator& engine) {
    bool answer = false;
    auto ask = [&]() -> boost::asio::awaitable<void> { answer = co_await engine.reconciler().is_running(); };
    EXPECT_TRUE(run(ask()));
    return answer;
  }
};

TEST_F(StartHungLoop, PastThreeIntervalsStartFailsAsAlreadyRunningAndSpawnsNoLoop) {
  config::OrchestratorConfig config = default_config();
  // One cycle at once, the next an hour later: the heartbeat stays where the test's clock put it.
  config.reconcile_interval = "1h";
  core::OrchestratorRuntime runtime = engine_runtime();
  runtime.clock = &clock_;
  auto engine = make_engine(config, std::move(runtime));
  ASSERT_TRUE(engine);

  // The reconcile loop alone, so that both of the engine's loop slots are still empty.
  Result<void> loop = fail(CorvaneError::state("not run"));
  auto start_loop = [&]() -> boost::asio::awaitable<void> { loop = co_await engine->reconciler().start(); };
  ASSERT_TRUE(run(start_loop()));
  ASSERT_TRUE(loop) << loop.error();
  const std::optional<base::UtcTime> beat = first_heartbeat(*engine);
  ASSERT_TRUE(beat);
  ASSERT_EQ(*beat, clock_.now_utc());

  // Just past three intervals the loop is judged hung, while its task still holds the slot.
  clock_.advance(3h + 1ns);
  ASSERT_FALSE(reconciler_running(*engine));
  logs_.clear();
  const Result<void> refused = call(*engine, &core::Orchestrator::start);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), ErrorKind::State);
  EXPECT_EQ(refused.error().to_string(), "State error: Reconciler is already running");
  EXPECT_TRUE(logs_.contains(log::Level::Warn,
                             "Reconciliation loop appears HUNG (last heartbeat 10800 seconds ago, max allowed 10800s)"));
  EXPECT_FALSE(slot_filled(engine->state()->manifest_refresh_handle));
  EXPECT_FALSE(slot_filled(engine->state()->ip_monitor_handle));
  EXPECT_THAT(engine_messages(), Not(Contains(HasSubstr("Manifest auto-refresh"))));
  EXPECT_THAT(engine_messages(), Not(Contains(HasSubstr("IP change monitoring"))));
  // The restore ran (it found nothing) and stays done.
  EXPECT_THAT(engine_messages(), Contains("No manifest history found"));
  EXPECT_TRUE(engine->state()->manifest_restore_once.is_set());

  // At exactly three intervals the loop still counts as running: a start only fills the slots.
  clock_.set_utc(*beat->plus(3h));
  ASSERT_TRUE(reconciler_running(*engine));
  logs_.clear();
  ASSERT_TRUE(call(*engine, &core::Orchestrator::start));
  EXPECT_THAT(engine_messages(), IsSupersetOf({"Manifest auto-refresh enabled (interval: 5m)",
                                               "IP change monitoring enabled (interval: 5s)"}));
  EXPECT_THAT(engine_messages(), Not(Contains("No manifest history found")));
  EXPECT_TRUE(slot_filled(engine->state()->manifest_refresh_handle));
  EXPECT_TRUE(slot_filled(engine->state()->ip_monitor_handle));
}

}  // namespace
}  // namespace corvane::orchestrator::testing
