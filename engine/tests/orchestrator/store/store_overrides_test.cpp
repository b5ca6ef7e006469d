/*
 * Checks the single record of service overrides, which shares a table with the manifest history:
 * it is replaced as a whole, cleared, kept out of the listing and wiped by a reset. The tests go
 * through the fixture's open store and use RawDatabase to plant a bad value or to see the bare
 * keys.
 */
#include <gtest/gtest.h>

#include "orchestrator/store/store_fixture.hpp"

namespace corvane::orchestrator::store::testing {
namespace {

manifest::ServiceOverrides overrides_of(std::string name, std::string key, std::string value) {
  manifest::ServiceOverrides overrides;
  manifest::ServiceOverride& entry = overrides.services[std::move(name)];
  // Arguments and merge strategy are filled as well, so the comparisons after a read cover more
  // than the environment.
  entry.env = {{std::move(key), std::move(value)}};
  entry.args = {"--verbose"};
  entry.args_merge_strategy = manifest::MergeStrategy::Replace;
  return overrides;
}

TEST_F(EngineStoreTest, OverridesAreStoredReplacedWholeAndCleared) {
  EXPECT_EQ(store->get_service_overrides().value(), std::nullopt);

  ASSERT_TRUE(store->set_service_overrides(manifest::ServiceOverrides{}));
  // Empty overrides that were stored differ from none at all: the first read gave nullopt, this
  // one gives an empty object.
  EXPECT_EQ(store->get_service_overrides().value(), manifest::ServiceOverrides{});

  const auto first = overrides_of("api", "TOKEN", "abc");
  ASSERT_TRUE(store->set_service_overrides(first));
  EXPECT_EQ(store->get_service_overrides().value(), first);

  const auto second = overrides_of("worker", "LEVEL", "debug");
  ASSERT_TRUE(store->set_service_overrides(second));
  // Only "worker" may remain; a merge with the previous record would have kept "api" too.
  EXPECT_EQ(store->get_service_overrides().value(), second);
  EXPECT_EQ(logs.count(log::Level::Debug, "Stored service overrides"), 3u);

  ASSERT_TRUE(store->clear_service_overrides());
  EXPECT_EQ(store->get_service_overrides().value(), std::nullopt);
  // Clearing what is already absent succeeds and is logged again.
  ASSERT_TRUE(store->clear_service_overrides());
  EXPECT_EQ(logs.count(log::Level::Debug, "Cleared service overrides"), 2u);
  // Three stores and two clears make five events, so the reads in between log nothing.
  EXPECT_EQ(store_events().size(), 5u);
}

TEST_F(EngineStoreTest, OverridesStayOutOfTheHistory) {
  append("1");
  ASSERT_TRUE(store->set_service_overrides(overrides_of("api", "A", "1")));
  EXPECT_EQ(listed_versions(), std::vector<std::string>{"1"});
  ASSERT_TRUE(store->clear_service_overrides());
  EXPECT_EQ(listed_versions(), std::vector<std::string>{"1"});
}

TEST_F(EngineStoreTest, UndecodableOverridesFailTheRead) {
  // This is valid JSON with a number where the variables belong, so the failure arises in decoding
  // and not in parsing.
  RawDatabase(database_file()).put("service_overrides", R"({"api": {"env": 5}})");
  auto read = store->get_service_overrides();
  ASSERT_FALSE(read);
  EXPECT_TRUE(read.error().to_string().starts_with("State error: Failed to deserialize service overrides: "))
      << read.error();
}

TEST_F(EngineStoreTest, ResetEmptiesTheTableWhichStaysUsable) {
  for (int i = 1; i <= 3; ++i) append(std::to_string(i));
  ASSERT_TRUE(store->set_service_overrides(overrides_of("api", "A", "1")));

  // This empties the table through the open store, overrides included, while the store object
  // itself lives on.
  ASSERT_TRUE(store->reset());
  EXPECT_EQ(logs.count(log::Level::Info, "Database store has been reset successfully"), 1u);
  EXPECT_EQ(listed_versions(), std::vector<std::string>{});
  EXPECT_EQ(store->get_service_overrides().value(), std::nullopt);
  EXPECT_TRUE(RawDatabase(database_file()).keys().empty());

  append("4");
  EXPECT_EQ(listed_versions(), std::vector<std::string>{"4"});
}

}  // namespace
}  // namespace corvane::orchestrator::store::testing
