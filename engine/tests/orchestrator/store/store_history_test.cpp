/*
 * Pins down how the manifest history is ordered, trimmed and read. Listings run from the newest
 * applied_at to the oldest, with equal times in key order and undated records last; an append that
 * leaves more than ten records removes those at the end of that order. Several tests plant records
 * over a raw connection to reach states that appends alone do not produce, such as undated or
 * undecodable ones. Because the cleanup needs a full listing, a single unreadable record stops it
 * as well.
 */
#include <chrono>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "orchestrator/store/store_fixture.hpp"

namespace corvane::orchestrator::store::testing {
namespace {

using Versions = std::vector<std::string>;

// Padded to two digits, so that byte order and number order agree: "v02" sorts before "v10".
std::string version_number(int i) { return fmt::format("v{:02}", i); }

TEST_F(EngineStoreTest, AppendingAVersionAgainReplacesItsRecordAndMovesItToTheHead) {
  append("1.0");
  append("2.0");
  // Remembered to show that appending 1.0 again leaves the time of 2.0 alone.
  const base::UtcTime second_append = clock.now_utc();
  append("1.0");

  auto listed = store->list_manifests();
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ(versions_of(*listed), (Versions{"1.0", "2.0"}));
  EXPECT_EQ((*listed)[0].applied_at, clock.now_utc());
  EXPECT_EQ((*listed)[1].applied_at, second_append);
  EXPECT_EQ(cleanup_records(), 0u);
}

TEST_F(EngineStoreTest, TheEleventhVersionRemovesTheOldestAndLogsTheCleanup) {
  for (int i = 1; i <= 11; ++i) append(version_number(i));

  Versions expected;
  // v11 down to v02: ten versions, with v01 gone.
  for (int i = 11; i >= 2; --i) expected.push_back(version_number(i));
  EXPECT_EQ(listed_versions(), expected);
  EXPECT_EQ(logs.count(log::Level::Debug, "Cleaned up 1 old manifest(s), keeping latest 10"), 1u);
  EXPECT_EQ(cleanup_records(), 1u);
  EXPECT_EQ(logs.events().back().target, "corvane::orchestrator::store");
}

// Failed cleanups leave more than ten records; the next successful one removes every extra one.
TEST_F(EngineStoreTest, AnAppendOntoFourteenRecordsRemovesTheFiveThatSortLast) {
  for (int i = 1; i <= 10; ++i) append(version_number(i));
  for (int i = 11; i <= 14; ++i) {
    // The new record is committed before the removal fails, so each pass adds one and removes
    // none: from ten up to fourteen.
    faults->fail(StoreStep::Remove);
    clock.advance(std::chrono::seconds(1));
    EXPECT_FALSE(store->append_manifest(sample_manifest(version_number(i))));
  }
  ASSERT_EQ(RawDatabase(database_file()).keys().size(), 14u);

  // Fifteen records now, ten kept: v01 to v05 go in one cleanup.
  append(version_number(15));
  Versions expected;
  for (int i = 15; i >= 6; --i) expected.push_back(version_number(i));
  EXPECT_EQ(listed_versions(), expected);
  EXPECT_TRUE(logs.contains(log::Level::Debug, "Cleaned up 5 old manifest(s), keeping latest 10"));
}

TEST_F(EngineStoreTest, UndatedRecordsSortLastAndTheGreatestKeyIsRemovedFirst) {
  for (int i = 1; i <= 8; ++i) append(version_number(i));
  {
    RawDatabase raw(database_file());
    // Planted without applied_at; the store's own append would have stamped it.
    raw.put("manifest:a", manifest::to_json(sample_manifest("a")));
    raw.put("manifest:b", manifest::to_json(sample_manifest("b")));
  }
  Versions expected{"v08", "v07", "v06", "v05", "v04", "v03", "v02", "v01", "a", "b"};
  EXPECT_EQ(listed_versions(), expected);

  // The eleventh record pushes out "b", last among the undated ones, while v01 stays because any
  // dated record sorts before them.
  append("v09");
  expected = {"v09", "v08", "v07", "v06", "v05", "v04", "v03", "v02", "v01", "a"};
  EXPECT_EQ(listed_versions(), expected);
  EXPECT_TRUE(logs.contains(log::Level::Debug, "Cleaned up 1 old manifest(s), keeping latest 10"));
}

TEST_F(EngineStoreTest, EqualTimesListInKeyOrderAndTimesCompareToTheNanosecond) {
  // Appended directly, since the append() helper would move the clock; the three share one time
  // and list as a, b, c although written as b, c, a.
  for (std::string version : {"b", "c", "a"}) {
    ASSERT_TRUE(store->append_manifest(sample_manifest(version)));
  }
  clock.advance(std::chrono::nanoseconds(1));
  ASSERT_TRUE(store->append_manifest(sample_manifest("0")));
  EXPECT_EQ(listed_versions(), (Versions{"0", "a", "b", "c"}));
}

// Keys are compared as bytes: none of these may fall outside "manifest:" .. "manifest~" or be
// mistaken for another record.
TEST_F(EngineStoreTest, VersionsWithAnyBytesStayInsideTheManifestRange) {
  // The ninth byte of a key is ':' (0x3A), below the '~' (0x7E) of the upper bound, so no later
  // byte can carry it past the end, not even 0x7F. The two strings with a zero byte get an
  // explicit length and differ only after that byte, so treating them as C strings would merge
  // them.
  const Versions versions{"1:2", "1~2", "~", ":", std::string("a\0b", 3), std::string("a\0c", 3), "версия-ü", "\x7f"};
  for (const std::string& version : versions) append(version);
  // Its key, "service_overrides", sorts after the manifest range, so it must add to the key count
  // but not to the listing.
  ASSERT_TRUE(store->set_service_overrides(manifest::ServiceOverrides{}));

  // Each append was one second newer, so the listing is the reverse of the writing order; eight
  // versions stay below the limit and nothing is cleaned up.
  Versions expected(versions.rbegin(), versions.rend());
  EXPECT_EQ(listed_versions(), expected);
  EXPECT_EQ(RawDatabase(database_file()).keys().size(), versions.size() + 1);
}

TEST_F(EngineStoreTest, AppendStampsACopyWithTheCurrentTimeAndLeavesTheCallersManifest) {
  manifest::Manifest undated = sample_manifest("1.0");
  manifest::Manifest old = sample_manifest("2.0");
  old.applied_at = base::UtcTime::from_unix_seconds(1'000'000'000);
  const manifest::Manifest undated_before = undated;
  const manifest::Manifest old_before = old;

  // A time with nanoseconds shows that the fraction survives being stored and read back.
  clock.set_utc(*base::UtcTime::from_unix(1'750'000'000, 123'456'789));
  ASSERT_TRUE(store->append_manifest(undated));
  ASSERT_TRUE(store->append_manifest(old));
  EXPECT_EQ(undated, undated_before);
  EXPECT_EQ(old, old_before);

  auto listed = store->list_manifests();
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_EQ(listed->size(), 2u);
  for (const manifest::Manifest& stored : *listed) {
    EXPECT_EQ(stored.applied_at, clock.now_utc());
    manifest::Manifest expected = stored.version == "1.0" ? undated : old;
    // The stamp is carried over so that the comparison covers the other fields; the stamp itself
    // was checked above.
    expected.applied_at = stored.applied_at;
    EXPECT_EQ(stored, expected);
  }
}

TEST_F(EngineStoreTest, AnUndecodableRecordFailsEveryListingAndTheCleanupDeletesNothing) {
  struct Case {
    const char* what;
    std::string value;
  };
  const std::vector<Case> cases{
      {"no JSON", "not a manifest"},
      {"not a manifest", R"({"version": "x"})"},
      {"trailing text", manifest::to_json(sample_manifest("x")) + " x"},
      {"invalid UTF-8", "{\"version\": \"\xff\", \"services\": {}}"},
  };
  for (const Case& bad : cases) {
    SCOPED_TRACE(bad.what);
    // Also clears the bad record of the previous pass, so a reset does not depend on the values
    // being decodable.
    ASSERT_TRUE(store->reset());
    for (int i = 1; i <= 10; ++i) append(version_number(i));
    RawDatabase(database_file()).put("manifest:x", bad.value);

    auto listed = store->list_manifests();
    ASSERT_FALSE(listed);
    EXPECT_TRUE(listed.error().to_string().starts_with("State error: Failed to deserialize manifest: "))
        << listed.error();
    auto latest = store->get_latest_manifest();
    ASSERT_FALSE(latest);
    EXPECT_EQ(latest.error(), listed.error());

    // The clock is moved by hand because this append is expected to fail, which the append()
    // helper would report.
    clock.advance(std::chrono::seconds(1));
    auto appended = store->append_manifest(sample_manifest("v11"));
    ASSERT_FALSE(appended);
    EXPECT_EQ(appended.error(), listed.error());
    // Ten versions, the planted record and v11: the append was committed, then the cleanup's
    // listing failed before anything was removed.
    EXPECT_EQ(RawDatabase(database_file()).keys().size(), 12u);
    EXPECT_EQ(cleanup_records(), 0u);
  }
  ASSERT_TRUE(store->reset());
  EXPECT_EQ(listed_versions(), Versions{});
}

// Each call reads the committed records: one replaced behind the store's back counts at once.
TEST_F(EngineStoreTest, ARecordChangedByAnotherProgramIsReadAfresh) {
  append("1");
  append("2");
  const auto listed = store->list_manifests().value();
  EXPECT_EQ(store->get_latest_manifest().value(), listed.front());

  manifest::Manifest changed = sample_manifest("1");
  // One hour ahead of the clock, so the rewritten version 1 overtakes version 2 as the newest.
  changed.applied_at = clock.now_utc().plus(std::chrono::hours(1));
  changed.source = "https://example.org/changed.json";
  RawDatabase(database_file()).put("manifest:1", manifest::to_json(changed));
  EXPECT_EQ(store->get_latest_manifest().value(), changed);

  // The newest record, version 1, is still readable, yet the call fails: finding the latest
  // decodes the other records too.
  RawDatabase(database_file()).put("manifest:2", "{}");
  EXPECT_FALSE(store->get_latest_manifest());
  // The front of the earlier listing is version 2, so this puts its record back as it was.
  RawDatabase(database_file()).put("manifest:2", manifest::to_json(listed.front()));
  EXPECT_EQ(store->get_latest_manifest().value(), changed);
  EXPECT_EQ(listed_versions(), (Versions{"1", "2"}));
}

TEST_F(EngineStoreTest, WhiteSpaceAroundAStoredDocumentIsAllowed) {
  RawDatabase(database_file()).put("manifest:1", " \n" + manifest::to_json(sample_manifest("1")) + "\t\n");
  EXPECT_EQ(listed_versions(), Versions{"1"});
}

}  // namespace
}  // namespace corvane::orchestrator::store::testing
