/*
 * Checks when service overrides take effect. On a running engine, setting or clearing them
 * processes the newest stored manifest again, while on a stopped one they are just stored until
 * the next start. The tests compare two views: the desired manifest, which carries the overrides,
 * and the stored history, which does not. The last test shows that overrides are kept even when
 * applying them fails.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "manifest/service_overrides.hpp"
#include "orchestrator/lifecycle/lifecycle_fixture.hpp"

namespace corvane::orchestrator::testing {
namespace {

using ::testing::Contains;
using ::testing::Not;

class ServiceOverridesTest : public LifecycleFixture {
 protected:
  // Parses the JSON, then runs the engine's coroutine to its end and hands back its result, so a
  // test can examine a failure itself.
  Result<void> set_overrides(const core::Orchestrator& engine, const std::string& json) {
    auto overrides = manifest::service_overrides_from_json(json);
    EXPECT_TRUE(overrides);
    Result<void> result = fail(CorvaneError::state("not run"));
    auto body = [&]() -> boost::asio::awaitable<void> { result = co_await engine.set_service_overrides(*overrides); };
    EXPECT_TRUE(run(body()));
    return result;
  }
  // Gives an empty map when there is no manifest; a manifest without the "api" service makes at()
  // throw.
  static std::map<std::string, std::string> env(const std::optional<manifest::Manifest>& manifest) {
    return manifest ? manifest->services.at("api").config.as_binary()->env : std::map<std::string, std::string>{};
  }
};

TEST_F(ServiceOverridesTest, WhileTheLoopRunsTheNewestManifestIsAppliedAgainWithThem) {
  auto engine = make_engine();
  ASSERT_TRUE(engine->store().append_manifest(sample_manifest("1")));
  ASSERT_TRUE(call(*engine, &core::Orchestrator::start));
  // Read after the start, so a later time below can only come from setting the overrides.
  const base::UtcTime applied_before = *engine->store().get_latest_manifest().value()->applied_at;
  // Drops the messages of the start, so the search below finds those of the override call.
  logs_.clear();

  // "other" names no service of the manifest, and the call still succeeds.
  ASSERT_TRUE(set_overrides(*engine, R"({"api": {"env": {"EXTRA": "on"}}, "other": {"env": {"X": "1"}}})"));
  EXPECT_EQ(env(desired(*engine)).at("EXTRA"), "on");
  auto stored = engine->store().get_latest_manifest().value();
  EXPECT_FALSE(env(stored).contains("EXTRA")) << "the history keeps the manifest without them";
  EXPECT_GT(*stored->applied_at, applied_before);
  std::vector<std::string> messages = logs_.messages();
  auto stored_at = std::find(messages.begin(), messages.end(), "Stored service overrides");
  auto set_at = std::find(messages.begin(), messages.end(), "Setting new manifest with 1 services");
  EXPECT_LT(stored_at, set_at);
  // Needed beside the order check: if the second message were missing, set_at would be the end and
  // any found position would still compare as less.
  ASSERT_NE(set_at, messages.end());

  auto clear = [&]() -> boost::asio::awaitable<void> { EXPECT_TRUE(co_await engine->clear_service_overrides()); };
  ASSERT_TRUE(run(clear()));
  // Clearing processes the manifest again too, so EXTRA goes without a new manifest being set.
  EXPECT_FALSE(env(desired(*engine)).contains("EXTRA"));
}

TEST_F(ServiceOverridesTest, OnAStoppedEngineTheyAreOnlyStored) {
  auto engine = make_engine();
  ASSERT_TRUE(engine->store().append_manifest(sample_manifest("1")));
  logs_.clear();
  ASSERT_TRUE(set_overrides(*engine, R"({"api": {"env": {"EXTRA": "on"}}})"));
  // The engine was never started, so there is no desired manifest to update.
  EXPECT_FALSE(desired(*engine));
  EXPECT_THAT(logs_.messages(), Not(Contains("Setting new manifest with 1 services")));
  EXPECT_TRUE(engine->store().get_service_overrides().value()->services.contains("api"));

  // The next processing of a manifest brings them in.
  ASSERT_TRUE(call(*engine, &core::Orchestrator::start));
  EXPECT_EQ(env(desired(*engine)).at("EXTRA"), "on");
}

TEST_F(ServiceOverridesTest, OverridesThatBreakTheManifestAreStoredAndTheirErrorReturned) {
  auto engine = make_engine();
  ASSERT_TRUE(call(*engine, &core::Orchestrator::start));
  EXPECT_TRUE(set_overrides(*engine, R"({"api": {"env": {"A": "1"}}})")) << "no manifest stored: success";
  auto set = [&]() -> boost::asio::awaitable<void> {
    manifest::Manifest manifest = sample_manifest("1");
    // The override A=1 stored above is applied here, which is where the value checked at the end
    // comes from.
    EXPECT_TRUE(co_await engine->set_manifest(std::move(manifest)));
  };
  ASSERT_TRUE(run(set()));

  auto result = set_overrides(*engine, R"({"api": {"env": {"BAD": "{{#if HostArch}}open"}}})");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), ErrorKind::Template);
  // The overrides are stored before the manifest is processed, and the failure does not take them
  // back.
  EXPECT_TRUE(engine->store().get_service_overrides().value()->services.at("api").env.contains("BAD"));
  EXPECT_EQ(env(desired(*engine)).at("A"), "1") << "the desired manifest keeps its previous processing";
}

}  // namespace
}  // namespace corvane::orchestrator::testing
