/*
 * Drives the engine's service operations and its running check through the lifecycle fixture. The
 * operations are coroutines, so each call is wrapped in a small body that the fixture runs, with
 * the result carried out through a captured local. The tests cover the wording of wrapped errors,
 * a refresh loop handle planted by hand in the shared state, and what a task copy has in common
 * with its engine.
 */
#include <gtest/gtest.h>

#include "orchestrator/lifecycle/lifecycle_fixture.hpp"
#include "runtime/async_event.hpp"
#include "runtime/spawn.hpp"

namespace corvane::orchestrator::testing {
namespace {

class ServiceOperations : public LifecycleFixture {
 protected:
  using NamedOperation = boost::asio::awaitable<Result<void>> (core::Orchestrator::*)(std::string) const;
  Result<void> call_named(const core::Orchestrator& engine, NamedOperation operation, std::string name) {
    // Starts as a failure, so a body that never reaches its assignment cannot pass for success.
    Result<void> result = fail(CorvaneError::state("not run"));
    // The closure is a named local because the coroutine reads its captures through it and must
    // not outlive it.
    auto body = [&]() -> boost::asio::awaitable<void> { result = co_await (engine.*operation)(name); };
    EXPECT_TRUE(run(body()));
    return result;
  }
};

TEST_F(ServiceOperations, FailuresOfTheReconcilerAreWrappedOnceWithTheServiceName) {
  auto engine = make_engine();
  struct Case {
    NamedOperation operation;
    std::string text;
  };
  const Case cases[] = {
      {&core::Orchestrator::start_service, "Service 'ghost' error: Failed to start: Service 'ghost' not found"},
      {&core::Orchestrator::stop_service, "Service 'ghost' error: Failed to stop: Service 'ghost' not found"},
      {&core::Orchestrator::restart_service, "Service 'ghost' error: Failed to stop: Service 'ghost' not found"},
  };
  for (const Case& c : cases) {
    auto result = call_named(*engine, c.operation, "ghost");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().to_string(), c.text);
  }
}

// Takes the event by value, so the coroutine frame holds its own object instead of a reference to
// a test's local.
boost::asio::awaitable<void> wait_for(runtime::AsyncEvent release) { co_await release.wait(); }

TEST_F(ServiceOperations, AHeldRefreshLoopHandleCountsAsRunning) {
  auto engine = make_engine();
  EXPECT_FALSE(running(*engine));
  runtime::AsyncEvent release;
  auto plant = [&]() -> boost::asio::awaitable<void> {
    // The handle is written only under its lock, which the guard keeps until the body ends.
    auto guard = co_await engine->state()->manifest_refresh_handle.lock.lock();
    engine->state()->manifest_refresh_handle.value =
        runtime::spawn(engine->state()->executor, wait_for(release), "held loop");
  };
  ASSERT_TRUE(run(plant()));
  // Seen through a task copy as well as through the engine.
  const core::Orchestrator copy = engine->clone_for_task();
  EXPECT_TRUE(running(copy));
  EXPECT_TRUE(running(*engine));
  // The planted coroutine waits for nothing else, so this is what lets it end before the engine is
  // stopped.
  release.set();
  ASSERT_TRUE(call(*engine, &core::Orchestrator::stop));
  EXPECT_FALSE(running(*engine));
}

TEST_F(ServiceOperations, TaskCopiesShareStateButOwnTheirValues) {
  auto engine = make_engine();
  auto other = make_engine([&] {
    config::OrchestratorConfig config = default_config();
    // A folder of its own keeps the second engine's data apart from the first one's.
    config.data_dir = root() / "other";
    return config;
  }());
  const core::Orchestrator copy = engine->clone_for_task();
  EXPECT_EQ(copy.state(), engine->state());
  EXPECT_EQ(copy.config(), engine->config());
  EXPECT_EQ(copy.transient_secret(), engine->transient_secret());
  EXPECT_NE(other->transient_secret(), engine->transient_secret());
  EXPECT_EQ(engine->transient_secret().size(), 36U);
}

}  // namespace
}  // namespace corvane::orchestrator::testing
