#include "orchestrator/lifecycle/manifest_refresh_loop.hpp"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <limits>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "orchestrator/lifecycle/lifecycle_fixture.hpp"
#include "support/wait_until.hpp"

namespace corvane::orchestrator::testing {
namespace {

using namespace std::chrono_literals;
using lifecycle::refresh_backoff;

TEST(RefreshBackoff, DoublesPerFailureUpToAnHourWithoutOverflow) {
  struct Case {
    std::chrono::nanoseconds interval;
    std::uint32_t failures;
    std::chrono::nanoseconds expected;
  };
  constexpr auto max = std::numeric_limits<std::uint32_t>::max();
  const Case cases[] = {
      {5min, 1, 600s},  {5min, 2, 1200s}, {5min, 3, 2400s}, {5min, 4, 3600s},     {5min, 32, 3600s},
      {5min, max, 3600s}, {1h, 1, 3600s}, {2h, 1, 3600s},   {1s, 11, 2048s},      {1s, 12, 3600s},
      {1500ms, 1, 3s},  {1ns, 41, 2199023255552ns}, {1ns, 42, 3600s}, {1ns, 62, 3600s}, {1ns, 63, 3600s},
      {std::chrono::nanoseconds(std::numeric_limits<std::int64_t>::max() / 2), 1, 3600s},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(refresh_backoff(c.interval, c.failures), c.expected) << c.interval.count() << "ns x2^" << c.failures;
  }
}

class RefreshLoop : public LifecycleFixture {
 protected:
  // A refresh loop every second and no LAN monitor.
  std::shared_ptr<core::Orchestrator> started_engine() {
    config::OrchestratorConfig config = default_config();
    config.manifest_refresh_interval = "1s";
    config.ip_check_interval = "0s";
    auto engine = make_engine(config);
    EXPECT_TRUE(call(*engine, &core::Orchestrator::start));
    return engine;
  }
  std::size_t count(const std::string& message) const {
    const auto messages = engine_messages();
    return static_cast<std::size_t>(std::count(messages.begin(), messages.end(), message));
  }
  bool wait_for(const std::string& message, std::size_t times = 1) {
    return corvane::testing::wait_until([&] { return count(message) >= times; }, corvane::testing::patience, 5ms);
  }
  std::uint32_t failures(const core::Orchestrator& engine) {
    std::uint32_t value = 0;
    auto body = [&]() -> boost::asio::awaitable<void> {
      auto guard = co_await engine.state()->refresh_failures.lock.lock();
      value = engine.state()->refresh_failures.value;
    };
    EXPECT_TRUE(run(body()));
    return value;
  }
};

TEST_F(RefreshLoop, FailuresBackOffAndTheFirstSuccessCatchesUpOnTheMissedTicksAtOnce) {
  auto engine = started_engine();
  ASSERT_TRUE(wait_for("Manifest refresh failed (attempt 1): Configuration error: No manifest currently loaded"));
  ASSERT_TRUE(wait_for("Manifest refresh backoff active: waiting 2 seconds (failure count: 1)"));
  ASSERT_TRUE(wait_for("Manifest refresh failed (attempt 2): Configuration error: No manifest currently loaded"));

  const fs::path file = root() / "served.json";
  std::ofstream(file) << R"({"version": "f1", "services": {}})";
  manifest::Manifest stored = parse_manifest(R"({"version": "f0", "services": {}})");
  stored.source = file.string();
  ASSERT_TRUE(engine->store().append_manifest(stored));

  ASSERT_TRUE(wait_for("Manifest refresh backoff active: waiting 4 seconds (failure count: 2)"));
  ASSERT_TRUE(wait_for("Manifest refresh recovered after 2 failures"));
  ASSERT_TRUE(wait_for("Manifest refreshed successfully: version f1", 3));
  EXPECT_EQ(failures(*engine), 0U);

  // The ticks that fell due during the 4 s back-off are taken back to back: after a success the
  // next refresh begins at once, for a tick that was already due when the loop came back to the
  // timer, where a wait for the timer would bring a tick due after it asked. At least four were
  // missed, so the first two refreshes after the recovery are both catching up, however slowly a
  // busy machine runs them.
  std::vector<bool> caught_up;
  bool recovered = false;
  bool due_before = false;
  for (const std::string& message : engine_messages()) {
    if (message == "Manifest refresh recovered after 2 failures") recovered = true;
    if (!recovered) continue;
    EXPECT_EQ(message.find("backoff"), std::string::npos) << message;
    if (message.starts_with("Manifest refresh catching up: ")) due_before = true;
    if (message.starts_with("Refreshing manifest from file: ")) {
      caught_up.push_back(due_before);
      due_before = false;
    }
  }
  ASSERT_GE(caught_up.size(), 2U);
  EXPECT_TRUE(caught_up[0] && caught_up[1]) << "missed ticks fire at once";
  EXPECT_EQ(desired(*engine)->version, "f1");
}

TEST_F(RefreshLoop, AStopDuringTheBackOffEndsTheLoopAndTheCountOutlivesIt) {
  auto engine = started_engine();
  ASSERT_TRUE(wait_for("Manifest refresh backoff active: waiting 2 seconds (failure count: 1)"));
  logs_.clear();
  ASSERT_TRUE(call(*engine, &core::Orchestrator::stop));
  EXPECT_THAT(engine_messages(), ::testing::IsSupersetOf({"Manifest refresh loop shutdown during backoff",
                                                          "Manifest refresh loop exited cleanly",
                                                          "Manifest refresh loop stopped gracefully"}));
  EXPECT_EQ(failures(*engine), 1U);

  // The next run's first attempt comes after the back-off the old count asks for.
  logs_.clear();
  ASSERT_TRUE(call(*engine, &core::Orchestrator::start));
  ASSERT_TRUE(wait_for("Manifest refresh backoff active: waiting 2 seconds (failure count: 1)"));
}

}  // namespace
}  // namespace corvane::orchestrator::testing
