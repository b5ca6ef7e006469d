/*
 * Tests the start, stop, restart and reset routes of the orchestrator, judging them by their
 * answers, by the status route and by files on disk. Resets depend on the engine's state: they are
 * refused with 409 while it runs and succeed once it is stopped. Two tests swap in an engine of
 * their own, one with a store fault and a blocked cache folder, the other with the test's clock to
 * make the reconcile loop look hung.
 */
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <chrono>
#include <filesystem>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "api/api_fixture.hpp"
#include "orchestrator/store/store_fixture.hpp"
#include "support/wait_until.hpp"

namespace corvane::api::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using nlohmann::json;

// No services, so a running engine has nothing to download or start.
constexpr const char* empty_manifest = R"({"version":"1","services":{}})";

class OrchestratorControlEndpoints : public ApiFixture {
 protected:
  // Creates the missing parent folders as well, so that a reset has a nested tree to delete or to
  // leave alone.
  static void plant(const fs::path& file) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "x";
  }
  json status() { return json::parse(call("GET", "/api/orchestrator/status").body); }

  // Until the reconcile loop has begun a pass.
  void wait_for_first_pass() {
    // get_status() is a coroutine, so the polling runs as one on the engine's runtime through
    // run(). The time of the last reconciliation stays unset until a pass begins.
    auto wait = [&]() -> boost::asio::awaitable<void> {
      auto begun = [&]() -> boost::asio::awaitable<bool> {
        const reconciler::ReconcilerStatus report = co_await engine()->reconciler().get_status();
        co_return report.last_reconciliation_at.has_value();
      };
      EXPECT_TRUE(co_await corvane::testing::co_wait_until(begun, corvane::testing::patience, 10ms))
          << "no reconcile pass began";
    };
    ASSERT_TRUE(run(wait()));
  }
};

TEST_F(OrchestratorControlEndpoints, EveryResetIsRefusedWithAConflictWhileTheEngineRuns) {
  // The files and the manifest are put in place first, so that the checks at the end can show that
  // a refused reset deleted nothing.
  const fs::path cached = default_config().cache_dir / "services" / "api" / "archive.tar.gz";
  const fs::path logged = default_config().data_dir / "services" / "api" / "stdout.log";
  plant(cached);
  plant(logged);
  ASSERT_EQ(call("POST", "/api/manifest", empty_manifest).status, 201u);
  ASSERT_EQ(call("POST", "/api/orchestrator/start").status, 204u);

  struct Case {
    const char* target;
    const char* body;
  };
  const std::vector<Case> cases = {
      {"/api/orchestrator/reset_database",
       R"({"error":"Failed to reset database: State error: Cannot reset database while orchestrator is running"})"},
      {"/api/orchestrator/reset_cache",
       R"({"error":"Failed to reset cache: State error: Cannot reset cache while orchestrator is running"})"},
      {"/api/orchestrator/reset_data",
       R"({"error":"Failed to reset data: State error: Cannot reset data while orchestrator is running"})"},
  };
  for (const Case& c : cases) {
    const Answer answer = call("POST", c.target);
    EXPECT_EQ(answer.status, 409u) << c.target;
    EXPECT_EQ(answer.body, c.body);
    EXPECT_EQ(answer.headers.get("Content-Type").value_or(""), "application/json");
  }
  EXPECT_TRUE(fs::exists(cached));
  EXPECT_TRUE(fs::exists(logged));
  EXPECT_EQ(call("GET", "/api/manifest").status, 200u);
}

TEST_F(OrchestratorControlEndpoints, StartStopAndTheResetsOfAStoppedEngine) {
  // Taken before the first start and compared after the stop and the restart: started_at is fixed
  // when the engine is created and does not follow later starts.
  const std::string created = status().at("started_at");
  EXPECT_EQ(call("POST", "/api/orchestrator/start").status, 204u);
  EXPECT_EQ(call("POST", "/api/orchestrator/start").status, 204u) << "a running engine starts as a no-op";
  EXPECT_EQ(status().at("status"), "running");
  ASSERT_EQ(call("POST", "/api/manifest", empty_manifest).status, 201u);
  // Gives the database reset a second kind of record to clear besides the manifest; both must
  // answer 404 afterwards.
  ASSERT_EQ(call("POST", "/api/services/overrides", "{}").status, 204u);

  // The second round stops an engine that is already stopped and must get the same empty 204.
  for (int i = 0; i < 2; ++i) {
    const Answer stopped = call("POST", "/api/orchestrator/stop");
    EXPECT_EQ(stopped.status, 204u);
    EXPECT_EQ(stopped.body, "");
  }
  const json report = status();
  EXPECT_EQ(report.at("status"), "stopped");
  EXPECT_EQ(report.at("reconciler").at("status"), "stopped");
  EXPECT_EQ(report.at("started_at"), created);
  EXPECT_EQ(call("GET", "/livez").status, 503u);

  EXPECT_EQ(call("POST", "/api/orchestrator/reset_database").status, 204u);
  EXPECT_EQ(call("GET", "/api/manifest").status, 404u);
  EXPECT_EQ(call("GET", "/api/services/overrides").status, 404u);

  const fs::path cached = default_config().cache_dir / "services" / "api" / "archive.tar.gz";
  plant(cached);
  EXPECT_EQ(call("POST", "/api/orchestrator/reset_cache").status, 204u);
  EXPECT_TRUE(fs::is_directory(default_config().cache_dir));
  // The reset removes the contents but leaves the cache folder itself in place.
  EXPECT_TRUE(fs::is_empty(default_config().cache_dir));
  fs::remove_all(default_config().cache_dir);
  EXPECT_EQ(call("POST", "/api/orchestrator/reset_cache").status, 204u);
  EXPECT_TRUE(fs::is_directory(default_config().cache_dir)) << "a missing cache folder is created";

  const fs::path logged = default_config().data_dir / "services" / "api" / "stdout.log";
  plant(logged);
  EXPECT_EQ(call("POST", "/api/orchestrator/reset_data").status, 204u);
  EXPECT_FALSE(fs::exists(logged));
  ASSERT_EQ(call("POST", "/api/manifest", empty_manifest).status, 201u) << "the store works on the new database";

  // A restart also works from the stopped state, where it amounts to a start.
  EXPECT_EQ(call("POST", "/api/orchestrator/restart").status, 204u);
  EXPECT_EQ(status().at("status"), "running");
  EXPECT_EQ(status().at("started_at"), created);
}

TEST_F(OrchestratorControlEndpoints, EngineFailuresAnswer500WithTheirPrefix) {
  auto faults = std::make_shared<orchestrator::store::testing::ScriptedFaults>();
  orchestrator::config::OrchestratorConfig config = default_config();
  config.cache_dir = root() / "parent" / "cache";
  orchestrator::core::OrchestratorRuntime runtime = engine_runtime();
  runtime.store_faults = faults;
  use_engine(make_engine(config, std::move(runtime)));
  // Queued after the engine is built, so that building it cannot use up the fault meant for the
  // reset.
  faults->fail(orchestrator::store::StoreStep::BeginWrite);
  // A regular file takes the place of the cache folder's parent, so creating parent/cache fails
  // with "Not a directory" whatever the user's permissions are.
  fs::remove_all(root() / "parent");
  std::ofstream(root() / "parent") << "a file in the way";

  const Answer database = call("POST", "/api/orchestrator/reset_database");
  EXPECT_EQ(database.status, 500u);
  EXPECT_EQ(database.body,
            R"({"error":"Failed to reset database: State error: Failed to begin write transaction: injected fault"})");
  const Answer cache = call("POST", "/api/orchestrator/reset_cache");
  EXPECT_EQ(cache.status, 500u);
  // The expected text contains `)"` after "os error 20", which would end a plain raw string early;
  // hence the delimiter x.
  EXPECT_EQ(cache.body,
            R"x({"error":"Failed to reset cache: State error: Failed to recreate cache directory: Not a directory (os error 20)"})x");
}

// A loop whose heartbeat is older than three intervals no longer counts as running, but its task
// handle is still held: a start fails, and a restart, whose stop releases the handle, recovers.
TEST_F(OrchestratorControlEndpoints, AStartOverAHungLoopFailsAndARestartRecovers) {
  orchestrator::config::OrchestratorConfig config = default_config();
  // With a one-hour interval the heartbeat is stale after three hours, so the four-hour jump below
  // is past the limit.
  config.reconcile_interval = "1h";
  orchestrator::core::OrchestratorRuntime runtime = engine_runtime();
  runtime.clock = &clock_;
  use_engine(make_engine(config, std::move(runtime)));
  ASSERT_EQ(call("POST", "/api/orchestrator/start").status, 204u);
  // The first heartbeat must be recorded before the clock jumps. Recorded afterwards, it would
  // carry the new time and the loop would still count as running.
  wait_for_first_pass();
  clock_.advance(4h);
  EXPECT_EQ(status().at("reconciler").at("status"), "stopped");

  const Answer start = call("POST", "/api/orchestrator/start");
  EXPECT_EQ(start.status, 500u);
  EXPECT_EQ(start.body, R"({"error":"Failed to start orchestrator: State error: Reconciler is already running"})");

  EXPECT_EQ(call("POST", "/api/orchestrator/restart").status, 204u);
  // The old loop's heartbeat stands until the new loop's first cycle records its own.
  EXPECT_TRUE(corvane::testing::wait_until([&] { return status().at("reconciler").at("status") == "running"; }));
}

}  // namespace
}  // namespace corvane::api::testing
