/*
 * Checks the cache's rules without disk, threads or a real clock: time points are passed in, and
 * races are replayed as plain calls in a chosen order. A reader takes generation() before it
 * reads, then hands the result and that number to record_loaded or install. Names saved or deleted
 * since that number keep the newer state. Maps go out as shared pointers, so a write may change
 * the map in place only while nobody else holds it.
 */
#include "reconciler/store/record_cache.hpp"

#include <chrono>

#include <gtest/gtest.h>

#include "reconciler/sample_markers.hpp"

namespace corvane::reconciler {
namespace {

using namespace std::chrono_literals;
using corvane::reconciler::testing::binary_marker;
using corvane::reconciler::testing::static_marker;

// Differs from a default TimePoint, so a load time that was never set cannot pass for it.
const RecordCache::TimePoint t0 = RecordCache::TimePoint{} + 1000s;

// Keys each marker by its service_name; of two with the same name, emplace keeps the first.
MarkerMap map_of(std::initializer_list<InstanceMarker> markers) {
  MarkerMap map;
  for (const InstanceMarker& marker : markers) map.emplace(marker.service_name, marker);
  return map;
}

TEST(RecordCache, WritersNeverCreateAnEntry) {
  RecordCache cache;
  cache.record_saved(binary_marker("api"));
  cache.record_deleted("web");
  // The generation is current, so the refusal comes from the missing entry and not from a race.
  EXPECT_FALSE(cache.record_loaded(binary_marker("db"), cache.generation()));
  EXPECT_FALSE(cache.has_entry());
  EXPECT_FALSE(cache.find("api"));
  EXPECT_EQ(cache.fresh_markers(t0, 2s), nullptr);
}

TEST(RecordCache, HandedOutMapsNeverChange) {
  RecordCache cache;
  const SharedMarkerMap installed = cache.install(map_of({binary_marker("api"), static_marker("web")}), 0, t0);
  const SharedMarkerMap listed = cache.fresh_markers(t0, 2s);
  // Compares pointers: the listing is the installed map itself, not a copy.
  ASSERT_EQ(listed, installed);

  InstanceMarker changed = binary_marker("api");
  changed.process->pid = 1;
  cache.record_saved(changed);
  cache.record_deleted("web");
  EXPECT_TRUE(cache.record_loaded(binary_marker("db"), cache.generation()));

  EXPECT_EQ(*listed, map_of({binary_marker("api"), static_marker("web")}));
  const SharedMarkerMap now = cache.fresh_markers(t0, 2s);
  EXPECT_NE(now, listed);
  EXPECT_EQ(*now, map_of({changed, binary_marker("db")}));
  // Saves, deletes and loads of single records do not make the listing any younger.
  EXPECT_EQ(cache.loaded_at(), t0);
}

TEST(RecordCache, UnsharedMapIsChangedInPlace) {
  RecordCache cache;
  // The returned shared pointer dies with this statement, which leaves the cache as sole owner;
  // the raw pointer is kept just to compare addresses.
  const MarkerMap* before = cache.install(map_of({binary_marker("api")}), 0, t0).get();
  cache.record_saved(static_marker("web"));
  EXPECT_EQ(cache.fresh_markers(t0, 2s).get(), before);
}

TEST(RecordCache, EntryIsFreshOnlyWhileYoungerThanTheWindow) {
  RecordCache cache;
  cache.install({}, 0, t0);
  // With a window of 2 s, an age of 1999 ms or of 2 s less 1 ns is fresh, while exactly 2 s is
  // not.
  EXPECT_NE(cache.fresh_markers(t0 + 1999ms, 2s), nullptr);
  EXPECT_NE(cache.fresh_markers(t0 + 2s - 1ns, 2s), nullptr);
  EXPECT_EQ(cache.fresh_markers(t0 + 2s, 2s), nullptr);
  // A stale entry still answers single lookups.
  cache.record_saved(binary_marker("api"));
  EXPECT_TRUE(cache.find("api"));
}

// Changes are tracked by name: "api" and "web" changed after the number was taken and are refused,
// while "db" did not and is accepted with the same old number.
TEST(RecordCache, LoadRacingASaveOrDeleteOfTheSameNameIsRefused) {
  RecordCache cache;
  cache.install({}, 0, t0);
  const RecordCache::Generation before = cache.generation();
  cache.record_deleted("api");
  InstanceMarker newer = static_marker("web");
  newer.restart.count = 9;
  cache.record_saved(newer);

  EXPECT_FALSE(cache.record_loaded(binary_marker("api"), before));
  EXPECT_FALSE(cache.record_loaded(static_marker("web"), before));
  EXPECT_TRUE(cache.record_loaded(binary_marker("db"), before));
  EXPECT_FALSE(cache.find("api"));
  EXPECT_EQ(cache.find("web"), newer);
  // Read after the changes, the file is current again.
  EXPECT_TRUE(cache.record_loaded(binary_marker("api"), cache.generation()));
}

TEST(RecordCache, ListingIsCorrectedForChangesMadeDuringItsScan) {
  RecordCache cache;
  cache.install(map_of({binary_marker("api")}), 0, t0);
  const RecordCache::Generation scan_from = cache.generation();
  InstanceMarker newer = binary_marker("api");
  newer.process->pid = 7;
  cache.record_saved(newer);
  cache.record_deleted("web");

  // The scan read the old api record and web's file before it was deleted.
  const SharedMarkerMap installed =
      cache.install(map_of({binary_marker("api"), static_marker("web"), binary_marker("db")}), scan_from, t0 + 5s);
  EXPECT_EQ(*installed, map_of({newer, binary_marker("db")}));
  EXPECT_EQ(cache.loaded_at(), t0 + 5s);
}

// The save cannot create an entry, yet it is remembered: an empty scan that began before it still
// installs a map with "web" in it.
TEST(RecordCache, FirstListingKeepsARecordSavedDuringItsScan) {
  RecordCache cache;
  const RecordCache::Generation scan_from = cache.generation();
  cache.record_saved(static_marker("web"));
  const SharedMarkerMap installed = cache.install({}, scan_from, t0);
  EXPECT_EQ(*installed, map_of({static_marker("web")}));
}

}  // namespace
}  // namespace corvane::reconciler
