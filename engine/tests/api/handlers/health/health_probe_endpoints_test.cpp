/*
 * Checks the /livez and /readyz answers of a stopped engine, of a running one before its first
 * successful cycle, and of a running one whose last success is moved to chosen ages. Requests go
 * through the route table in-process, while the success time is read and written directly on the
 * engine's reconciler.
 */
#include <optional>
#include <string>

#include <chrono>
#include <filesystem>

#include <gtest/gtest.h>

#include "api/api_fixture.hpp"
#include "support/wait_until.hpp"

namespace corvane::api::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class HealthProbeEndpoints : public ApiFixture {
 protected:
  // A slow reconcile interval: after its first pass the loop stays quiet for the test's length.
  void use_quiet_engine() {
    orchestrator::config::OrchestratorConfig config = default_config();
    config.reconcile_interval = "1h";
    orchestrator::core::OrchestratorRuntime runtime = engine_runtime();
    // The test computes ages from this same clock, and the case at exactly 120s leaves no room for
    // even a nanosecond of difference.
    runtime.clock = &clock_;
    use_engine(make_engine(config, std::move(runtime)));
  }

  void expect_probe(const std::string& path, unsigned status, const std::string& body) {
    const Answer answer = call("GET", path);
    EXPECT_EQ(answer.status, status) << path;
    EXPECT_EQ(answer.body, body) << path;
    EXPECT_EQ(answer.headers.get("Content-Type").value_or(""), "text/plain; charset=utf-8") << path;
  }

  std::optional<base::UtcTime> last_success() {
    std::optional<base::UtcTime> at;
    // The coroutine reaches its captures through the lambda object, so the lambda is kept in a
    // named local that lives until run returns.
    auto read = [&]() -> boost::asio::awaitable<void> { at = co_await engine()->reconciler().last_successful_reconciliation(); };
    EXPECT_TRUE(run(read()));
    return at;
  }
  void wait_for_success() {
    auto wait = [&]() -> boost::asio::awaitable<void> {
      auto succeeded = [&]() -> boost::asio::awaitable<bool> {
        co_return (co_await engine()->reconciler().last_successful_reconciliation()).has_value();
      };
      // EXPECT is used because a failing ASSERT executes a plain return, which a coroutine does
      // not allow.
      EXPECT_TRUE(co_await corvane::testing::co_wait_until(succeeded, corvane::testing::patience, 10ms))
          << "no cycle succeeded";
    };
    ASSERT_TRUE(run(wait()));
  }
  void set_last_success(base::UtcTime at) {
    auto write = [&]() -> boost::asio::awaitable<void> { co_await engine()->reconciler().set_last_successful_reconciliation(at); };
    ASSERT_TRUE(run(write()));
  }
};

TEST_F(HealthProbeEndpoints, AStoppedEngineIsNeitherAliveNorReady) {
  expect_probe("/livez", 503, "not alive\n");
  expect_probe("/readyz", 503, "orchestrator not running\n");
  ASSERT_EQ(call("POST", "/api/orchestrator/start").status, 204u);
  ASSERT_EQ(call("POST", "/api/orchestrator/stop").status, 204u);
  expect_probe("/livez", 503, "not alive\n");
  expect_probe("/readyz", 503, "orchestrator not running\n");
}

// The first pass waits for the cycle lock the test holds, so no cycle has succeeded yet.
TEST_F(HealthProbeEndpoints, ARunningEngineIsReadyBeforeItsFirstSuccessfulCycle) {
  use_quiet_engine();
  // Declared out here so that the lock stays held after the coroutine that took it has finished.
  std::optional<runtime::AsyncMutex::Guard> held;
  auto hold = [&]() -> boost::asio::awaitable<void> { held.emplace(co_await engine()->reconciler().state()->cycle_lock.lock()); };
  ASSERT_TRUE(run(hold()));
  ASSERT_EQ(call("POST", "/api/orchestrator/start").status, 204u);

  expect_probe("/livez", 200, "ok\n");
  expect_probe("/readyz", 200, "ok\n");
  EXPECT_FALSE(last_success());
  // Lets the waiting first pass go on before the fixture is torn down.
  held.reset();
}

TEST_F(HealthProbeEndpoints, ReadinessNeedsASuccessfulCycleWithinTheLast120Seconds) {
  use_quiet_engine();
  ASSERT_EQ(call("POST", "/api/orchestrator/start").status, 204u);
  // The first pass has to be over, or its own success could later overwrite the times set below.
  wait_for_success();
  const base::UtcTime now = clock_.now_utc();

  struct Case {
    std::chrono::nanoseconds ago;
    unsigned status;
    std::string body;
  };
  // The limit is inclusive: 120s passes and one nanosecond more fails, though the message shows
  // whole seconds and still says 120s. A success one second in the future has age -1, which is
  // printed as an unsigned 64-bit number, 2^64 - 1, and counts as too old.
  const Case cases[] = {
      {0s, 200, "ok\n"},
      {120s, 200, "ok\n"},
      {120s + 1ns, 503, "no successful reconciliation in 120s\n"},
      {121s, 503, "no successful reconciliation in 121s\n"},
      {-1s, 503, "no successful reconciliation in 18446744073709551615s\n"},
  };
  for (const Case& c : cases) {
    const std::optional<base::UtcTime> at = c.ago >= 0s ? now.minus(c.ago) : now.plus(-c.ago);
    ASSERT_TRUE(at);
    set_last_success(*at);
    expect_probe("/readyz", c.status, c.body);
    // Liveness stays 200 throughout, as it does not depend on the age of the last success.
    expect_probe("/livez", 200, "ok\n");
  }
}

}  // namespace
}  // namespace corvane::api::testing
