/*
 * Scripts the machine's LAN address through network_ and verifies when a change makes the engine
 * render its newest stored manifest again. The first three tests run single checks by hand and
 * compare the exact records each one wrote, while the last lets the started engine do the checking
 * in the background. The address the engine remembers carries over from one check to the next, so
 * the steps inside a test depend on their order. The result is read back from the LAN variable of
 * the desired manifest's api service.
 */
#include "orchestrator/lifecycle/lan_ip_monitor.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "orchestrator/lifecycle/lifecycle_fixture.hpp"
#include "support/wait_until.hpp"

namespace corvane::orchestrator::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class LanIpMonitor : public LifecycleFixture {
 protected:
  // One check, and the engine's records it wrote.
  std::vector<std::string> check(const std::shared_ptr<core::Orchestrator>& engine) {
    // The sink keeps collecting for the whole test, so without this the returned list would also
    // hold the records of earlier checks and of the engine's setup.
    logs_.clear();
    auto body = [&]() -> boost::asio::awaitable<void> { co_await lifecycle::check_lan_ip(engine); };
    EXPECT_TRUE(run(body()));
    return engine_messages();
  }
  std::string rendered_lan(const core::Orchestrator& engine) {
    auto running = desired(engine);
    // The placeholder turns a missing desired manifest into a readable mismatch; at() throws if
    // the api service or its LAN variable is absent.
    return running ? running->services.at("api").config.as_binary()->env.at("LAN") : "(no manifest)";
  }
};

TEST_F(LanIpMonitor, EveryChangeOfTheScriptedAddressReprocessesTheNewestManifest) {
  auto engine = make_engine();
  ASSERT_TRUE(engine->store().append_manifest(sample_manifest("1")));

  // The manifest was only appended to the store, not applied, so no address is remembered yet and
  // the old one prints as None.
  network_.set("192.168.1.20");
  EXPECT_THAT(check(engine), ElementsAre("LAN IP changed: None -> 192.168.1.20, reprocessing manifest",
                                         "Manifest reprocessed successfully with new IP"));
  EXPECT_EQ(rendered_lan(*engine), "192.168.1.20");

  EXPECT_THAT(check(engine), IsEmpty()) << "the same address does nothing";

  network_.set(std::nullopt);
  // The failed detection shows up twice: once from the check itself, and once more, worded as a
  // fallback, while the manifest is rendered again.
  EXPECT_THAT(check(engine), ElementsAre("Failed to detect LAN IP, using 127.0.0.1",
                                         "LAN IP changed: Some(\"192.168.1.20\") -> 127.0.0.1, reprocessing manifest",
                                         "Failed to detect LAN IP, using 127.0.0.1 as fallback",
                                         "Manifest reprocessed successfully with new IP"));
  EXPECT_EQ(rendered_lan(*engine), "127.0.0.1");

  network_.set("192.168.1.20");
  EXPECT_THAT(check(engine), ElementsAre("LAN IP changed: Some(\"127.0.0.1\") -> 192.168.1.20, reprocessing manifest",
                                         "Manifest reprocessed successfully with new IP"));
  EXPECT_EQ(rendered_lan(*engine), "192.168.1.20");
}

TEST_F(LanIpMonitor, AManifestAppliedWithTheCurrentAddressIsNotReprocessedByTheFirstCheck) {
  auto engine = make_engine();
  network_.set("192.168.1.20");
  bool applied = false;
  manifest::Manifest sample = sample_manifest("1");
  auto apply = [&]() -> boost::asio::awaitable<void> {
    Result<manifest::Manifest> set = co_await engine->set_manifest(std::move(sample));
    applied = static_cast<bool>(set);
  };
  ASSERT_TRUE(run(apply()));
  ASSERT_TRUE(applied);
  EXPECT_THAT(check(engine), IsEmpty());

  network_.set("10.0.0.7");
  EXPECT_THAT(check(engine), ElementsAre("LAN IP changed: Some(\"192.168.1.20\") -> 10.0.0.7, reprocessing manifest",
                                         "Manifest reprocessed successfully with new IP"));
  EXPECT_EQ(rendered_lan(*engine), "10.0.0.7");
}

TEST_F(LanIpMonitor, AChangeWithoutAStoredManifestOrAFailedProcessingIsOnlyRemembered) {
  auto engine = make_engine();
  EXPECT_THAT(check(engine), IsEmpty());
  ASSERT_TRUE(engine->store().append_manifest(sample_manifest("1")));
  // The check before the append already remembered the current address, so the manifest stored
  // since then does not count as a change.
  EXPECT_THAT(check(engine), IsEmpty()) << "nothing is processed until the address changes";
  EXPECT_FALSE(desired(*engine));

  manifest::Manifest broken = sample_manifest("2");
  // The if block is never closed, so rendering this manifest fails with a template error. It is
  // the newest one, and the valid version 1 is not used in its place.
  broken.services.at("api").config.as_binary()->env["BAD"] = "{{#if HostArch}}open";
  ASSERT_TRUE(engine->store().append_manifest(broken));
  network_.set("10.0.0.9");
  auto messages = check(engine);
  // An assertion, because the next line indexes the second record; the first one announces the
  // change.
  ASSERT_EQ(messages.size(), 2U);
  EXPECT_TRUE(messages[1].starts_with("Failed to reprocess manifest after IP change: Template error: ")) << messages[1];
  EXPECT_THAT(check(engine), IsEmpty()) << "a failed processing waits for the next change";
}

TEST_F(LanIpMonitor, TheMonitorChecksOnePeriodAfterItsStartAndEndsOnStop) {
  config::OrchestratorConfig config = default_config();
  config.manifest_refresh_interval = "0s";
  config.ip_check_interval = "1s";
  auto engine = make_engine(config);
  ASSERT_TRUE(engine->store().append_manifest(sample_manifest("1")));
  ASSERT_TRUE(call(*engine, &core::Orchestrator::start));
  // The restored manifest was rendered with the address of now: only a change reprocesses it.
  network_.set("10.0.0.7");
  // Polled while the engine runs. engine_messages() returns a new vector on each call, so both
  // iterators must come from one local copy.
  auto seen = [&] {
    const auto messages = engine_messages();
    return std::find(messages.begin(), messages.end(), "Manifest reprocessed successfully with new IP") != messages.end();
  };
  ASSERT_TRUE(corvane::testing::wait_until(seen, corvane::testing::patience, 5ms));
  EXPECT_EQ(rendered_lan(*engine), "10.0.0.7");
  ASSERT_TRUE(call(*engine, &core::Orchestrator::stop));
  // A superset match ignores order and additional records, since the stop may log more than these
  // three lines.
  EXPECT_THAT(engine_messages(), ::testing::IsSupersetOf({"IP monitoring loop shutdown signal received, exiting gracefully",
                                                          "IP monitoring loop exited cleanly",
                                                          "IP monitoring loop stopped gracefully"}));
}

}  // namespace
}  // namespace corvane::orchestrator::testing
