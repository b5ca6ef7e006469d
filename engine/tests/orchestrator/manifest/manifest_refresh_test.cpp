/*
 * Checks a manifest refresh that is called directly: it takes the source of the newest stored
 * manifest, loads from it again and applies the result. The time of the attempt is recorded
 * whether or not it succeeds. The helpers run the refresh to its end and read that time under its
 * lock.
 */
#include <gtest/gtest.h>

#include "orchestrator/orchestrator_fixture.hpp"
#include "support/http_test_server.hpp"

namespace corvane::orchestrator::testing {
namespace {

class ManifestRefresh : public OrchestratorFixture {
 protected:
  Result<manifest::Manifest> refresh(const core::Orchestrator& engine) {
    Result<manifest::Manifest> result = fail(CorvaneError::state("not run"));
    auto body = [&]() -> boost::asio::awaitable<void> { result = co_await engine.refresh_manifest(); };
    EXPECT_TRUE(run(body()));
    return result;
  }
  std::optional<base::UtcTime> last_attempt(const core::Orchestrator& engine) {
    std::optional<base::UtcTime> value;
    auto body = [&]() -> boost::asio::awaitable<void> {
      auto guard = co_await engine.state()->last_manifest_refresh_at.lock.lock();
      value = engine.state()->last_manifest_refresh_at.value;
    };
    EXPECT_TRUE(run(body()));
    return value;
  }
};

TEST_F(ManifestRefresh, EachAttemptIsRecordedAndFailsWithoutAUsableSource) {
  auto engine = make_engine();
  struct Case {
    std::optional<std::optional<std::string>> stored_source;  // outer none: nothing stored
    std::string error_start;
  };
  // The order matters, as the rows share one engine and append to its history: the row with
  // nothing stored has to come first, and each later one adds the entry that is then the newest.
  // The upper-case scheme does not count as a URL, so that source is read as a file path.
  const Case cases[] = {
      {std::nullopt, "Configuration error: No manifest currently loaded"},
      {std::optional<std::string>(), "Configuration error: Cannot refresh manifest: no source URL available"},
      {std::optional<std::string>("HTTP://127.0.0.1:9/m.json"),
       "File system error at 'HTTP://127.0.0.1:9/m.json': Failed to read manifest file: "},
  };
  for (const Case& c : cases) {
    if (c.stored_source) {
      manifest::Manifest stored = sample_manifest("1");
      stored.source = *c.stored_source;
      ASSERT_TRUE(engine->store().append_manifest(stored));
    }
    const std::optional<base::UtcTime> before = last_attempt(*engine);
    auto result = refresh(*engine);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().to_string().starts_with(c.error_start)) << result.error();
    ASSERT_TRUE(last_attempt(*engine));
    // Equal times are allowed, since two attempts can fall on the same clock reading.
    if (before) { EXPECT_GE(*last_attempt(*engine), *before); }
  }
  EXPECT_EQ(engine->state()->refresh_failures.value, 0U) << "only the loop counts failures";
}

TEST_F(ManifestRefresh, AStoredUrlIsFetchedAgainAndApplied) {
  corvane::testing::HttpTestServer server;
  server.on("/m.json", {200, {}, R"({"version": "2", "services": {}})"});
  auto engine = make_engine();
  // Goes to the history alone, so the refresh must get the URL from there. Version 1 in the store
  // and 2 on the server tell the old copy from the fetched one.
  manifest::Manifest stored = parse_manifest(R"({"version": "1", "services": {}})");
  stored.source = server.url("/m.json");
  ASSERT_TRUE(engine->store().append_manifest(stored));

  auto result = refresh(*engine);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->version, "2");
  EXPECT_EQ(desired(*engine)->version, "2");
  EXPECT_EQ(server.request_count("/m.json"), 1U);
}

}  // namespace
}  // namespace corvane::orchestrator::testing
