/*
 * Runs the engine's database, cache and data resets against real files below the test's folders. A
 * running engine must refuse all three and leave its files and manifests alone; once stopped or
 * never started, it carries them out and the same engine object goes on working with the emptied
 * store. Planted files show whether a folder was really emptied. The longest test goes on to start
 * the engine again, store a manifest and reopen the database after the engine is gone.
 */
#include <fstream>

#include <gtest/gtest.h>

#include "orchestrator/lifecycle/lifecycle_fixture.hpp"
#include "support/wait_until.hpp"

namespace corvane::orchestrator::testing {
namespace {

class Resets : public LifecycleFixture {
 protected:
  // Creates the missing parent folders first, because an ofstream does not make them. The stream
  // is a temporary, so the file is written and closed when the statement ends.
  static void plant(const fs::path& file) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "x";
  }
};

TEST_F(Resets, EveryResetIsRefusedWhileTheEngineRunsAndTouchesNothing) {
  auto engine = make_engine();
  ASSERT_TRUE(engine->store().append_manifest(sample_manifest("1")));
  const fs::path cached = default_config().cache_dir / "services" / "api" / "archive.tar.gz";
  plant(cached);
  ASSERT_TRUE(call(*engine, &core::Orchestrator::start));

  // All three operations share one signature, so a member pointer lets the same loop drive each of
  // them and compare its refusal.
  struct Case {
    Operation operation;
    const char* refusal;
  };
  const Case cases[] = {
      {&core::Orchestrator::reset_database, "State error: Cannot reset database while orchestrator is running"},
      {&core::Orchestrator::reset_cache, "State error: Cannot reset cache while orchestrator is running"},
      {&core::Orchestrator::reset_data, "State error: Cannot reset data while orchestrator is running"},
  };
  for (const Case& c : cases) {
    auto result = call(*engine, c.operation);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().to_string(), c.refusal);
  }
  // Looked at after all three attempts, so a reset that did its work and still reported a refusal
  // would be noticed here.
  EXPECT_TRUE(fs::exists(cached));
  EXPECT_EQ(engine->store().list_manifests().value().size(), 1U);
  // Stopped, so that no download of the running engine is cut off by the end of the test.
  EXPECT_TRUE(call(*engine, &core::Orchestrator::stop));
}

TEST_F(Resets, DatabaseAndCacheResetsEmptyTheirPartAfterAStop) {
  auto engine = make_engine();
  ASSERT_TRUE(engine->store().append_manifest(sample_manifest("1")));
  const fs::path cached = default_config().cache_dir / "services" / "api" / "archive.tar.gz";
  plant(cached);
  ASSERT_TRUE(call(*engine, &core::Orchestrator::start));
  ASSERT_TRUE(call(*engine, &core::Orchestrator::stop));

  ASSERT_TRUE(call(*engine, &core::Orchestrator::reset_database));
  EXPECT_TRUE(engine->store().list_manifests().value().empty());
  ASSERT_TRUE(call(*engine, &core::Orchestrator::reset_cache));
  EXPECT_FALSE(fs::exists(cached));
  // The cache folder itself must come back, empty and with access for its owner alone, rather than
  // stay deleted.
  EXPECT_TRUE(fs::is_directory(default_config().cache_dir));
  EXPECT_TRUE(fs::is_empty(default_config().cache_dir));
  EXPECT_EQ(fs::status(default_config().cache_dir).permissions(), fs::perms::owner_all);
}

TEST_F(Resets, ACacheFolderThatCannotBeCreatedAgainFailsWithTheCreationText) {
  config::OrchestratorConfig config = default_config();
  config.cache_dir = root() / "parent" / "cache";
  auto engine = make_engine(config);
  // The swap follows make_engine so that the engine is built with a usable path and the reset is
  // what meets the obstacle. With parent being a plain file, no cache folder can be created below
  // it.
  fs::remove_all(root() / "parent");
  std::ofstream(root() / "parent") << "a file in the way";
  auto result = call(*engine, &core::Orchestrator::reset_cache);
  ASSERT_FALSE(result);
  // Just the prefix is compared, leaving the detail after it open.
  EXPECT_TRUE(result.error().to_string().starts_with("State error: Failed to recreate cache directory: "))
      << result.error();
}

TEST_F(Resets, AfterADataResetTheEngineWorksOnAFreshDatabaseThatSurvivesReopening) {
  auto engine = make_engine();
  ASSERT_TRUE(engine->store().append_manifest(sample_manifest("old")));
  plant(default_config().data_dir / "services" / "gone" / "stdout.log");
  // This engine was never started, and stopping it must still succeed.
  ASSERT_TRUE(call(*engine, &core::Orchestrator::stop));

  ASSERT_TRUE(call(*engine, &core::Orchestrator::reset_data));
  EXPECT_FALSE(fs::exists(default_config().data_dir / "services" / "gone"));
  EXPECT_TRUE(fs::is_directory(default_config().data_dir / "services"));
  // Read through the same engine object, so its store must have switched to the new database
  // instead of keeping the old one open.
  EXPECT_TRUE(engine->store().list_manifests().value().empty()) << "the store reads the new database";

  ASSERT_TRUE(call(*engine, &core::Orchestrator::start));
  // A coroutine lambda reaches its captures through the lambda object, so each one here is a named
  // local that outlives the run() call driving it.
  auto cycled = [&]() -> boost::asio::awaitable<void> {
    const auto reconciler = engine->reconciler();
    // The engine had not run before the reset, so a recorded success can only come from a cycle on
    // the recreated folder.
    auto succeeded = [&]() -> boost::asio::awaitable<bool> {
      co_return (co_await reconciler.last_successful_reconciliation()).has_value();
    };
    EXPECT_TRUE(co_await corvane::testing::co_wait_until(succeeded, corvane::testing::patience, 10ms))
        << "reconcile cycles succeed on the recreated folder";
  };
  ASSERT_TRUE(run(cycled()));
  auto set = [&]() -> boost::asio::awaitable<void> {
    // The version differs from the old one, so the reopened store can tell which manifest it
    // holds.
    manifest::Manifest manifest = parse_manifest(R"({"version": "later", "services": {}})");
    EXPECT_TRUE(co_await engine->set_manifest(std::move(manifest)));
  };
  ASSERT_TRUE(run(set()));
  ASSERT_TRUE(call(*engine, &core::Orchestrator::stop));

  // The recreated folder is the owner's alone, and the new store holds the engine's lock of
  // it until the engine goes, as its process would end.
  EXPECT_EQ(fs::status(default_config().data_dir).permissions(), fs::perms::owner_all);
  EXPECT_FALSE(store::Store::with_config(default_config().data_dir));
  // Both the fixture's list and the local pointer keep the engine alive; the lock on the data
  // folder is released once the two are gone, and the reopening below needs that.
  engines_.clear();
  engine.reset();
  auto reopened = store::Store::with_config(default_config().data_dir);
  ASSERT_TRUE(reopened) << reopened.error();
  // Finding this version in a newly opened store shows that the write after the reset reached the
  // database in the folder, not just the engine's memory.
  EXPECT_EQ(reopened->get_latest_manifest().value()->version, "later");
}

TEST_F(Resets, ADataResetCreatesAMissingDataFolder) {
  auto engine = make_engine();
  // The folder disappears after the engine has opened its store there, so the reset has nothing to
  // remove and must still build the services folder and the database.
  fs::remove_all(default_config().data_dir);
  ASSERT_TRUE(call(*engine, &core::Orchestrator::reset_data));
  EXPECT_TRUE(fs::is_directory(default_config().data_dir / "services"));
  EXPECT_TRUE(fs::exists(default_config().data_dir / "corvane.db"));
}

}  // namespace
}  // namespace corvane::orchestrator::testing
