#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "reconciler/store/store_fixture.hpp"

namespace corvane::reconciler::testing {
namespace {

using log::Level;
using namespace std::chrono_literals;

using InstanceStoreListing = StoreTest;

TEST_F(InstanceStoreListing, EmptyFolderGivesAnEmptyMapThatIsThenCached) {
  EXPECT_TRUE(run(store->load_all()).value()->empty());
  EXPECT_EQ(logs.messages(), std::vector<std::string>{"Loaded 0 instance markers from disk"});
  logs.clear();
  put_record(static_marker("web"));
  EXPECT_TRUE(run(store->load_all_cached()).value()->empty());
  EXPECT_EQ(logs.messages(), std::vector<std::string>{"Returning cached instance markers (0 services)"});
}

TEST_F(InstanceStoreListing, ListsValidRecordsAndSkipsWhatIsNoRecordSilently) {
  put_record(static_marker("web"));
  put_record(binary_marker("api"));
  write_text(services() / "notes.txt", "a file, not a service");
  write_text(services() / "logs-only" / "stdout.log", "x");
  fs::create_symlink(services() / "gone", services() / "dangling");

  const SharedMarkerMap markers = run(store->load_all()).value();
  EXPECT_EQ(*markers, (MarkerMap{{"api", binary_marker("api")}, {"web", static_marker("web")}}));
  EXPECT_EQ(logs.count(Level::Info, "Loaded instance marker for service: web"), 1u);
  EXPECT_EQ(logs.count(Level::Info, "Loaded instance marker for service: api"), 1u);
  EXPECT_TRUE(logs.contains(Level::Debug, "Loaded 2 instance markers from disk"));
  EXPECT_EQ(logs.events().size(), 3u);
  EXPECT_TRUE(fs::exists(services() / "logs-only" / "stdout.log"));
}

TEST_F(InstanceStoreListing, BadRecordsAreRemovedAndTheOthersStillListed) {
  put_record(binary_marker("api"));
  write_text(record("broken"), "{\"service_name\": ");
  InstanceMarker no_hash = static_marker("nohash");
  no_hash.service_runtime_hash.clear();
  put_record(no_hash);
  put_record(static_marker("api"), "web");
  fs::create_directories(record("dir") / "inner");
  write_text(services() / "broken" / "stderr.log", "x");

  EXPECT_EQ(keys_of(*run(store->load_all()).value()), std::set<std::string>{"api"});

  const auto error_line = [&](std::string_view folder) {
    for (const log::Event& event : logs.events()) {
      if (event.level == Level::Error && event.message.starts_with("Failed to load instance marker from " +
                                                                   record(folder).string() + ": ")) {
        return event.message;
      }
    }
    return std::string();
  };
  EXPECT_TRUE(error_line("broken").find("Serialization error: Failed to parse marker file") != std::string::npos);
  EXPECT_TRUE(error_line("nohash").ends_with(": Service runtime hash cannot be empty. Skipping.")) << error_line("nohash");
  EXPECT_EQ(error_line("dir"), "Failed to load instance marker from " + record("dir").string() + ": File system error at '" +
                                   record("dir").string() +
                                   "': Failed to read marker file: Is a directory (os error 21). Skipping.");
  EXPECT_TRUE(logs.contains(Level::Debug, "Failed to remove corrupt marker file " + record("dir").string() +
                                              ": Is a directory (os error 21)"));
  EXPECT_TRUE(logs.contains(Level::Warn, "Service name mismatch in " + record("web").string() +
                                             ": expected 'web', found 'api'. Removing mismatched marker."));
  EXPECT_FALSE(fs::exists(record("broken")));
  EXPECT_FALSE(fs::exists(record("nohash")));
  EXPECT_FALSE(fs::exists(record("web")));
  EXPECT_TRUE(fs::is_directory(record("dir")));
  // Service folders stay, with whatever else is in them.
  EXPECT_TRUE(fs::exists(services() / "broken" / "stderr.log"));
  EXPECT_TRUE(fs::is_directory(services() / "nohash"));

  // The folder that cannot be removed is reported again at the next read from disk.
  logs.clear();
  run(store->load_all());
  EXPECT_FALSE(error_line("dir").empty());
}

TEST_F(InstanceStoreListing, FolderNameThatIsNotUtf8IsSkippedUntouched) {
  const fs::path odd = services() / std::string("caf\xe9");
  write_text(odd / "instance.json", "{");
  EXPECT_TRUE(run(store->load_all()).value()->empty());
  EXPECT_TRUE(logs.contains(Level::Warn, "Skipping directory with invalid name: " + (services() / "caf\uFFFD").string()));
  EXPECT_EQ(read_text(odd / "instance.json"), "{");
}

TEST_F(InstanceStoreListing, MissingServicesFolderFailsAndKeepsTheCache) {
  put_record(static_marker("web"));
  run(store->load_all());
  fs::remove_all(services());
  clock.advance(2s);
  logs.clear();

  auto listed = run(store->load_all_cached());
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().to_string(), "File system error at '" + services().string() +
                                            "': Failed to read services directory: No such file or directory (os error 2)");
  EXPECT_TRUE(logs.events().empty());
  EXPECT_FALSE(fs::exists(services()));
  // The old entry still answers single loads.
  EXPECT_EQ(run(store->load("web")).value(), static_marker("web"));
}

TEST_F(InstanceStoreListing, CachedListingAnswersForJustUnderTwoSeconds) {
  put_record(static_marker("web"));
  const SharedMarkerMap first = run(store->load_all()).value();
  put_record(binary_marker("api"));

  clock.advance(1999ms);
  logs.clear();
  EXPECT_EQ(run(store->load_all_cached()).value(), first);
  EXPECT_EQ(logs.messages(), std::vector<std::string>{"Returning cached instance markers (1 services)"});

  clock.advance(1ms);
  logs.clear();
  const SharedMarkerMap second = run(store->load_all_cached()).value();
  EXPECT_EQ(keys_of(*second), (std::set<std::string>{"api", "web"}));
  EXPECT_TRUE(logs.contains(Level::Debug, "Loaded 2 instance markers from disk"));

  // That read opened a new window; a full listing reads the disk whatever the window says.
  clock.advance(1s);
  fs::remove(record("web"));
  EXPECT_EQ(run(store->load_all_cached()).value(), second);
  EXPECT_EQ(keys_of(*run(store->load_all()).value()), std::set<std::string>{"api"});
  clock.advance(1999ms);
  EXPECT_EQ(keys_of(*run(store->load_all_cached()).value()), std::set<std::string>{"api"});
}

TEST_F(InstanceStoreListing, HandedOutMapNeverChanges) {
  put_record(static_marker("web"));
  put_record(binary_marker("api"));
  const SharedMarkerMap listed = run(store->load_all()).value();
  const MarkerMap snapshot = *listed;

  InstanceMarker changed = static_marker("web");
  changed.health.status = HealthStatus::healthy();
  ASSERT_TRUE(run(store->save(changed)));
  ASSERT_TRUE(run(store->delete_marker("api")));
  ASSERT_TRUE(run(store->save(binary_marker("db"))));

  EXPECT_EQ(*listed, snapshot);
  const SharedMarkerMap now = run(store->load_all_cached()).value();
  EXPECT_EQ(keys_of(*now), (std::set<std::string>{"db", "web"}));
  EXPECT_EQ(now->at("web").health.status, HealthStatus::healthy());
}

TEST_F(InstanceStoreListing, RecordUnreadableForWantOfAResourceIsKept) {
  put_record(static_marker("web"));
  files->read_error = os_error(EMFILE);
  EXPECT_TRUE(run(store->load_all()).value()->empty());
  EXPECT_TRUE(logs.contains(Level::Error, "Failed to load instance marker from " + record("web").string() +
                                              ": File system error at '" + record("web").string() +
                                              "': Failed to read marker file: Too many open files (os error 24). "
                                              "Skipping."));
  EXPECT_TRUE(fs::exists(record("web")));
  EXPECT_EQ(keys_of(*run(store->load_all()).value()), std::set<std::string>{"web"});
}

TEST_F(InstanceStoreListing, DeleteDuringTheScanCannotBringTheRecordBack) {
  put_record(static_marker("web"));
  Gate gate;
  files->after_read = gate.hook();

  // The scan has read web's record and waits to install while the delete runs to its end.
  auto listing = start(store->load_all());
  ASSERT_TRUE(gate.wait_arrived());
  ASSERT_TRUE(run(store->delete_marker("web")));
  gate.open();

  EXPECT_TRUE(finish(listing).value()->empty());
  EXPECT_TRUE(run(store->load_all_cached()).value()->empty());
  EXPECT_FALSE(run(store->load("web")).value());
}

TEST_F(InstanceStoreListing, SaveDuringTheScanIsNotUndoneByIt) {
  put_record(static_marker("web"));
  run(store->load_all());
  Gate gate;
  files->after_read = gate.hook();

  auto listing = start(store->load_all());
  ASSERT_TRUE(gate.wait_arrived());
  InstanceMarker newer = static_marker("web");
  newer.restart.count = 42;
  ASSERT_TRUE(run(store->save(newer)));
  gate.open();

  EXPECT_EQ(finish(listing).value()->at("web").restart.count, 42u);
  EXPECT_EQ(run(store->load("web")).value()->restart.count, 42u);
}

// Record files changed behind the engine's back, after a listing that read them: each must show in
// the next listing, while a file nobody touched is not read again.
TEST_F(InstanceStoreListing, ListingReadsOnlyRecordFilesChangedSinceTheLastOne) {
  // The files were written long before the store's clock, so their identities are trusted.
  clock.set_utc(base::UtcTime::from_system(std::chrono::system_clock::now() + 1h));
  InstanceMarker edited = binary_marker("edited");
  for (const char* name : {"kept", "replaced", "removed", "corrupted"}) put_record(binary_marker(name));
  put_record(edited);
  ASSERT_EQ(run(store->load_all()).value()->size(), 5u);
  ASSERT_EQ(files->reads.exchange(0), 5u);

  ASSERT_EQ(run(store->load_all()).value()->size(), 5u);
  EXPECT_EQ(files->reads.exchange(0), 0u);

  InstanceMarker replacement = binary_marker("replaced");
  replacement.restart.count = 7;
  write_text(services() / "replaced" / "new.json", format_instance_marker(replacement).value());
  fs::rename(services() / "replaced" / "new.json", record("replaced"));
  edited.restart.count = 12345;  // written in place, one file and one inode, longer than before
  write_text(record("edited"), format_instance_marker(edited).value());
  fs::remove(record("removed"));
  write_text(record("corrupted"), "{\"service_name\": ");

  const SharedMarkerMap markers = run(store->load_all()).value();
  EXPECT_EQ(files->reads.exchange(0), 3u);
  EXPECT_EQ(*markers, (MarkerMap{{"edited", edited}, {"kept", binary_marker("kept")}, {"replaced", replacement}}));
  EXPECT_FALSE(fs::exists(record("corrupted")));
}

// At rest every listing finds the files it decoded before: it hands out the cache's own map, which
// any change to a file, or to the cache, replaces with one built again.
TEST_F(InstanceStoreListing, ListingOfUnchangedFilesKeepsTheCachedMapUntilAnythingChanges) {
  clock.set_utc(base::UtcTime::from_system(std::chrono::system_clock::now() + 1h));
  for (const char* name : {"a", "b"}) put_record(binary_marker(name));
  const SharedMarkerMap first = run(store->load_all()).value();
  EXPECT_EQ(run(store->load_all()).value(), first);
  EXPECT_EQ(files->reads.exchange(0), 2u);

  // Each step changes the records in one way; the listing after it shows the change in a new map,
  // and the one after that keeps the new map.
  InstanceMarker saved = binary_marker("a");
  saved.restart.count = 3;
  InstanceMarker edited = binary_marker("b");
  edited.restart.count = 4;
  InstanceMarker loaded = binary_marker("c");
  const std::vector<std::pair<std::string, std::function<void()>>> changes{
      {"a save", [&] { ASSERT_TRUE(run(store->save(saved))); }},
      {"a file replaced behind the store's back",
       [&] {
         write_text(services() / "b" / "new.json", format_instance_marker(edited).value());
         fs::rename(services() / "b" / "new.json", record("b"));
       }},
      {"a record loaded into the cache whose file then goes",
       [&] {
         put_record(loaded);
         ASSERT_TRUE(run(store->load("c")).value());
         fs::remove_all(services() / "c");
       }},
      {"a delete", [&] { ASSERT_TRUE(run(store->delete_marker("a"))); }},
      {"a new file", [&] { put_record(loaded); }},
  };
  // Per step, each listed record's restart count (a save stamps the record, so it is compared by
  // what the step changed).
  using Counts = std::map<std::string, std::uint32_t>;
  const std::vector<Counts> expected{
      {{"a", 3}, {"b", 0}},
      {{"a", 3}, {"b", 4}},
      {{"a", 3}, {"b", 4}},
      {{"b", 4}},
      {{"b", 4}, {"c", 0}},
  };
  const auto counts_of = [](const MarkerMap& markers) {
    Counts counts;
    for (const auto& [name, marker] : markers) counts.emplace(name, marker.restart.count);
    return counts;
  };
  SharedMarkerMap before = first;
  for (std::size_t step = 0; step < changes.size(); ++step) {
    SCOPED_TRACE(changes[step].first);
    changes[step].second();
    const SharedMarkerMap listed = run(store->load_all()).value();
    EXPECT_NE(listed, before);
    EXPECT_EQ(counts_of(*listed), expected[step]);
    EXPECT_EQ(run(store->load_all()).value(), listed);
    before = listed;
  }
  EXPECT_EQ(*first, (MarkerMap{{"a", binary_marker("a")}, {"b", binary_marker("b")}}));
}

// A save knows the file it wrote and what a read of it gives: the listings after it read no record
// the store saved, also while the file's change is recent, until the file changes.
TEST_F(InstanceStoreListing, RecordFilesTheStoreSavedAreNotReadUntilTheyChange) {
  clock.set_utc(base::UtcTime::from_system(std::chrono::system_clock::now()));
  for (const char* name : {"a", "b", "c"}) ASSERT_TRUE(run(store->save(binary_marker(name))));
  const SharedMarkerMap listed = run(store->load_all()).value();
  EXPECT_EQ(run(store->load_all()).value(), listed);
  EXPECT_EQ(files->reads.exchange(0), 0u);
  MarkerMap from_files;
  for (const char* name : {"a", "b", "c"}) from_files.emplace(name, run(store->load_marker_from_file(record(name))).value());
  EXPECT_EQ(*listed, from_files);
  files->reads = 0;

  InstanceMarker replaced = binary_marker("a");
  replaced.restart.count = 7;
  write_text(services() / "a" / "new.json", format_instance_marker(replaced).value());
  fs::rename(services() / "a" / "new.json", record("a"));
  InstanceMarker edited = binary_marker("b");
  edited.restart.count = 12345;  // in place: the inode the save made, longer than before
  write_text(record("b"), format_instance_marker(edited).value());
  const SharedMarkerMap changed = run(store->load_all()).value();
  EXPECT_EQ(files->reads.exchange(0), 2u);
  EXPECT_EQ(changed->at("a"), replaced);
  EXPECT_EQ(changed->at("b"), edited);
  EXPECT_EQ(changed->at("c"), listed->at("c"));
}

// File times are coarse: a record rewritten in place at once, at its old size, can keep its identity,
// so a file changed just before a listing is read again by the next.
TEST_F(InstanceStoreListing, RecordFileChangedJustBeforeTheListingIsReadAgain) {
  clock.set_utc(base::UtcTime::from_system(std::chrono::system_clock::now()));
  InstanceMarker marker = binary_marker("api");
  marker.restart.count = 1;
  put_record(marker);
  ASSERT_EQ(run(store->load_all()).value()->at("api").restart.count, 1u);

  marker.restart.count = 2;
  put_record(marker);
  EXPECT_EQ(run(store->load_all()).value()->at("api").restart.count, 2u);
  EXPECT_EQ(files->reads.load(), 2u);
}

// At rest a listing takes the kernel's word that no file changed. A record changed by a path that
// lies outside the services folder (another hard link, the target of a symbolic link, a folder the
// service's folder links to) is still reported, and shows in the next listing.
TEST_F(InstanceStoreListing, RecordChangedThroughAPathOutsideTheFolderShows) {
  clock.set_utc(base::UtcTime::from_system(std::chrono::system_clock::now() + 1h));
  const fs::path outside = data.path() / "outside";
  const auto text_of = [](const char* name, std::uint32_t count) {
    InstanceMarker marker = binary_marker(name);
    marker.restart.count = count;
    return format_instance_marker(marker).value();
  };
  put_record(binary_marker("linked"));
  fs::create_directories(outside);
  fs::create_hard_link(record("linked"), outside / "linked.json");
  write_text(outside / "pointed.json", text_of("pointed", 0));
  fs::create_directories(services() / "pointed");
  fs::create_symlink(outside / "pointed.json", record("pointed"));
  write_text(outside / "aliased" / "instance.json", text_of("aliased", 0));
  fs::create_directory_symlink(outside / "aliased", services() / "aliased");

  const std::vector<std::pair<const char*, std::function<void(std::uint32_t)>>> changes{
      {"linked", [&](std::uint32_t count) { write_text(outside / "linked.json", text_of("linked", count)); }},
      {"pointed", [&](std::uint32_t count) { write_text(outside / "pointed.json", text_of("pointed", count)); }},
      {"aliased",
       [&](std::uint32_t count) {
         write_text(outside / "aliased" / "new.json", text_of("aliased", count));
         fs::rename(outside / "aliased" / "new.json", outside / "aliased" / "instance.json");
       }},
  };
  for (std::uint32_t round = 1; round <= 2; ++round) {
    for (const auto& [name, change] : changes) {
      SCOPED_TRACE(std::string(name) + ", round " + std::to_string(round));
      // Twice at rest: the second listing is answered by the watch.
      ASSERT_EQ(run(store->load_all()).value()->size(), 3u);
      ASSERT_EQ(run(store->load_all()).value()->size(), 3u);
      change(round);
      EXPECT_EQ(run(store->load_all()).value()->at(name).restart.count, round);
    }
  }
}

}  // namespace
}  // namespace corvane::reconciler::testing
