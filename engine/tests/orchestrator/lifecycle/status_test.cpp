/*
 * Checks the engine's status report: the run state, the creation time, the host, and the last and
 * next manifest refresh. The engines run on the fixture's manual clock, so a test moves time by
 * hand and compares exact values. The helpers create an engine with a given refresh interval, try
 * a refresh to set the last-attempt time, and fetch a report.
 */
#include <gtest/gtest.h>

#include "orchestrator/lifecycle/lifecycle_fixture.hpp"
#include "base/clock.hpp"

namespace corvane::orchestrator::testing {
namespace {

class Status : public LifecycleFixture {
 protected:
  std::shared_ptr<core::Orchestrator> engine_with(std::string refresh_interval) {
    config::OrchestratorConfig config = default_config();
    // The count of engines made so far gives data-0, data-1 and so on, so engines in one test do
    // not share a history.
    config.data_dir = root() / ("data-" + std::to_string(engines_.size()));
    config.manifest_refresh_interval = std::move(refresh_interval);
    core::OrchestratorRuntime runtime = engine_runtime();
    runtime.clock = &clock_;
    return make_engine(config, std::move(runtime));
  }
  config::OrchestratorStatus status(const core::Orchestrator& engine) {
    config::OrchestratorStatus report;
    auto body = [&]() -> boost::asio::awaitable<void> { report = co_await engine.get_status(); };
    EXPECT_TRUE(run(body()));
    return report;
  }
  void attempt_refresh(const core::Orchestrator& engine) {
    // The result is dropped: with no manifest stored the refresh fails, but the attempt's time is
    // recorded all the same.
    auto body = [&]() -> boost::asio::awaitable<void> { (void)co_await engine.refresh_manifest(); };
    EXPECT_TRUE(run(body()));
  }
};

TEST_F(Status, ACreatedEngineReportsStoppedWithEveryKeyAndNullTimes) {
  const base::UtcTime created = clock_.now_utc();
  auto engine = engine_with("5m");
  // Moves the clock off the creation time, so started_at matches below if it was kept and not if
  // it was read at report time.
  clock_.advance(std::chrono::seconds(30));
  const config::OrchestratorStatus report = status(*engine);
  EXPECT_EQ(report.status, config::OrchestratorStatusEnum::Stopped);
  EXPECT_EQ(report.started_at, created);
  EXPECT_EQ(report.version, "0.1.2");
  EXPECT_EQ(report.host, (config::HostInfo{"linux", "amd64", "192.168.1.20"}));
  EXPECT_TRUE(report.manifest_refresh_enabled);
  EXPECT_FALSE(report.last_manifest_refresh_at);
  EXPECT_FALSE(report.next_manifest_refresh_at);

  auto json = config::to_json(report);
  ASSERT_TRUE(json);
  EXPECT_TRUE(json->starts_with(R"({"status":"stopped","version":"0.1.2","started_at":"2025-01-01T00:00:00Z",)"
                                R"("host":{"platform":"linux","arch":"amd64","lan_ip":"192.168.1.20"},"reconciler":{)"))
      << *json;
  EXPECT_TRUE(json->ends_with(
      R"(},"manifest_refresh_enabled":true,"last_manifest_refresh_at":null,"next_manifest_refresh_at":null})"))
      << *json;
}

TEST_F(Status, TheNextRefreshIsTheLastAttemptPlusTheIntervalWhenRefreshIsEnabled) {
  struct Case {
    std::string interval;
    bool enabled;
    std::optional<std::chrono::seconds> next_after;
  };
  // Text that is no duration falls back to five minutes, hence 300 s. Below one second refresh is
  // off and there is no next time, though the attempt is still recorded.
  const Case cases[] = {
      {"5m", true, std::chrono::seconds(300)},
      {"every so often", true, std::chrono::seconds(300)},
      {"0s", false, std::nullopt},
      {"500ms", false, std::nullopt},
      {"2h", true, std::chrono::seconds(7200)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.interval);
    auto engine = engine_with(c.interval);
    clock_.advance(std::chrono::milliseconds(250));
    const base::UtcTime attempted = clock_.now_utc();
    attempt_refresh(*engine);
    // A next time counted from the report instead of the attempt would be one second off: for 5m
    // it must be the attempt plus 300 s, not 301 s.
    clock_.advance(std::chrono::seconds(1));
    const config::OrchestratorStatus report = status(*engine);
    EXPECT_EQ(report.manifest_refresh_enabled, c.enabled);
    EXPECT_EQ(report.last_manifest_refresh_at, attempted);
    if (c.next_after) {
      EXPECT_EQ(report.next_manifest_refresh_at, attempted.plus(*c.next_after));
    } else {
      EXPECT_FALSE(report.next_manifest_refresh_at);
    }
  }
}

TEST_F(Status, ANextTimeBeyondTheYearsOfTheDateFormatIsNull) {
  auto engine = engine_with("200years");
  // Set after creation, so that the last attempt lies in 9999 and can still be written, while 200
  // years on falls past that year and must become null.
  clock_.set_utc(*base::UtcTime::from_civil({9999, 12, 1, 0, 0, 0, 0}));
  attempt_refresh(*engine);
  const config::OrchestratorStatus report = status(*engine);
  EXPECT_TRUE(report.manifest_refresh_enabled);
  EXPECT_TRUE(report.last_manifest_refresh_at);
  EXPECT_FALSE(report.next_manifest_refresh_at);
  EXPECT_TRUE(config::to_json(report)) << "the report can still be written";
}

TEST_F(Status, RunningWhileStartedAndStoppedAfterwardsWithTheCreationTimeKept) {
  const base::UtcTime created = clock_.now_utc();
  auto engine = engine_with("5m");
  ASSERT_TRUE(call(*engine, &core::Orchestrator::start));
  network_.set(std::nullopt);
  config::OrchestratorStatus report = status(*engine);
  EXPECT_EQ(report.status, config::OrchestratorStatusEnum::Running);
  EXPECT_EQ(report.host.lan_ip, "127.0.0.1");
  ASSERT_TRUE(call(*engine, &core::Orchestrator::restart));
  ASSERT_TRUE(call(*engine, &core::Orchestrator::stop));
  report = status(*engine);
  EXPECT_EQ(report.status, config::OrchestratorStatusEnum::Stopped);
  EXPECT_EQ(report.started_at, created);
  EXPECT_TRUE(report.manifest_refresh_enabled);
}

}  // namespace
}  // namespace corvane::orchestrator::testing
