/*
 * Checks how a store loads one service's record by name: from the cache if one is present and
 * holds it, else from the record file. A first listing with load_all creates the cache, so tests
 * that depend on it call that first, and whether a record is put before or after it decides if the
 * cache knows the record. Files that cannot be used are removed and reported as no record, except
 * where the read failed for want of a resource. The last two tests stop a load or a delete halfway
 * with a Gate, to fix the order in which the two meet.
 */
#include <sys/stat.h>

#include <string>

#include <gtest/gtest.h>

#include "reconciler/store/record_file.hpp"
#include "reconciler/store/store_fixture.hpp"

namespace corvane::reconciler::testing {
namespace {

using log::Level;

using InstanceStoreLoad = StoreTest;

// Two records are needed to tell the outcomes apart: had the load started a cache holding web
// alone, the listing that follows would give {web} instead of {api, web}.
TEST_F(InstanceStoreLoad, ReadsTheFileWithoutCreatingTheCache) {
  put_record(static_marker("web"));
  put_record(binary_marker("api"));
  EXPECT_EQ(run(store->load("web")).value(), static_marker("web"));
  EXPECT_TRUE(logs.contains(Level::Info, "Loaded instance marker for service: web"));

  // Still no entry: a cached listing reads the disk and finds every record, not only web's.
  logs.clear();
  EXPECT_EQ(keys_of(*run(store->load_all_cached()).value()), (std::set<std::string>{"api", "web"}));
  EXPECT_TRUE(logs.contains(Level::Debug, "Loaded 2 instance markers from disk"));
}

TEST_F(InstanceStoreLoad, CachedRecordAnswersAtAnyAgeWithoutTouchingTheFile) {
  put_record(static_marker("web"));
  run(store->load_all());
  // With the file gone, only the cache can give the record. The hour that passes next is far
  // beyond the time a cached listing stays valid, so single loads are shown not to depend on that
  // limit.
  fs::remove(record("web"));
  clock.advance(std::chrono::hours(1));
  logs.clear();
  EXPECT_EQ(run(store->load("web")).value(), static_marker("web"));
  EXPECT_EQ(logs.messages(), std::vector<std::string>{"Returning cached instance marker for: web"});
}

// The first listing finds an empty folder and leaves a present but empty cache. The load then has
// to add api without writing into the map already handed out, which the caller still holds through
// its shared pointer.
TEST_F(InstanceStoreLoad, RecordLoadedIntoAPresentCacheLeavesEarlierListingsAlone) {
  run(store->load_all());
  const SharedMarkerMap earlier = run(store->load_all_cached()).value();
  put_record(binary_marker("api"));
  ASSERT_TRUE(run(store->load("api")).value());
  EXPECT_TRUE(earlier->empty());
  EXPECT_EQ(keys_of(*run(store->load_all_cached()).value()), std::set<std::string>{"api"});
  // And the cache's copy is its own: a second load is answered from it.
  logs.clear();
  EXPECT_EQ(run(store->load("api")).value(), binary_marker("api"));
  EXPECT_TRUE(logs.contains(Level::Debug, "Returning cached instance marker for: api"));
}

// The hash alone, as load finds the record: from a present cache (with the same line), else from
// the file through load, none without a record or for a name that is no record's.
TEST_F(InstanceStoreLoad, RuntimeHashIsTheRecordsAsLoadFindsIt) {
  InstanceMarker api = binary_marker("api");
  api.service_runtime_hash = "aaaa1111";
  put_record(api);
  EXPECT_EQ(run(store->load_runtime_hash("api")).value(), std::optional<std::string>("aaaa1111"));
  EXPECT_TRUE(logs.contains(Level::Info, "Loaded instance marker for service: api"));
  EXPECT_EQ(run(store->load_runtime_hash("nothing")).value(), std::nullopt);
  // A name that would lead out of the services folder gives an empty result, the same as an
  // unknown service, and not an error.
  EXPECT_EQ(run(store->load_runtime_hash("../api")).value(), std::nullopt);

  run(store->load_all());
  // Only the file gets the new hash; the cache still holds aaaa1111 from the listing. Getting the
  // old value back proves that the file was not read.
  api.service_runtime_hash = "bbbb2222";
  put_record(api);
  logs.clear();
  EXPECT_EQ(run(store->load_runtime_hash("api")).value(), std::optional<std::string>("aaaa1111"));
  EXPECT_EQ(logs.messages(), std::vector<std::string>{"Returning cached instance marker for: api"});
  // Unlike the write to the file above, a save goes through the store, so the cached hash follows
  // it at once. The delete then has to clear both places, or the old hash would still be found in
  // one of them.
  api.service_runtime_hash = "cccc3333";
  ASSERT_TRUE(run(store->save(api)));
  EXPECT_EQ(run(store->load_runtime_hash("api")).value(), std::optional<std::string>("cccc3333"));
  ASSERT_TRUE(run(store->delete_marker("api")));
  EXPECT_EQ(run(store->load_runtime_hash("api")).value(), std::nullopt);
}

// Covers a service folder without a record and a service without a folder. Neither is an error,
// and the load leaves the folder's other content as it was.
TEST_F(InstanceStoreLoad, MissingRecordIsNoneAndTouchesNothing) {
  write_text(services() / "web" / "stdout.log", "x");
  EXPECT_FALSE(run(store->load("web")).value());
  EXPECT_FALSE(run(store->load("nothing")).value());
  EXPECT_EQ(logs.messages(), (std::vector<std::string>{"No instance marker found for: web",
                                                       "No instance marker found for: nothing"}));
  EXPECT_EQ(names_in(services() / "web"), std::set<std::string>{"stdout.log"});
}

// One way to spoil web's record. The function gets the record's path and may count on its parent
// folder being there. It is a plain function pointer, so the lambdas in the table cannot capture
// anything.
struct Hostile {
  const char* name;
  void (*place)(const fs::path& record);
  const char* error_start;  // the error's text after "Failed to load marker for web: "
  bool deletable;
};

// The start of the error shows how far a file got. Bad UTF-8 and excess size are refused as file
// errors before parsing; a file of exactly max_record_bytes is already too large, and its spaces
// would otherwise give a parse error. The FIFO has no writer, so a plain blocking open would hang
// the test.
const Hostile hostile_files[] = {
    {"empty file", [](const fs::path& r) { write_text(r, ""); }, "Serialization error: Failed to parse marker file ", true},
    {"truncated",
     [](const fs::path& r) { write_text(r, format_instance_marker(static_marker("web")).value().substr(0, 200)); },
     "Serialization error: Failed to parse marker file ", true},
    {"pid beyond 32 bits",
     [](const fs::path& r) {
       // 4294967296 is 2^32, one more than an unsigned 32-bit field can hold. The replacement
       // relies on binary_marker writing 48211 into the text; if that number changes there, find
       // gives npos and replace throws.
       std::string text = format_instance_marker(binary_marker("web")).value();
       text.replace(text.find("48211"), 5, "4294967296");
       write_text(r, text);
     },
     "Serialization error: Failed to parse marker file ", true},
    {"wrong types",
     [](const fs::path& r) { write_text(r, R"({"service_name": ["web"], "service_type": {}, "health": 1e999})"); },
     "Serialization error: Failed to parse marker file ", true},
    {"not UTF-8", [](const fs::path& r) { write_text(r, "{\"service_name\": \"w\xff\"}"); },
     "File system error at '", true},
    {"capitalised type",
     [](const fs::path& r) {
       // This file parses; it is the validation after it that refuses the type, because the
       // comparison is case-sensitive. Hence a manifest error and not a serialization error.
       InstanceMarker marker = binary_marker("web");
       marker.service_type = "Binary";
       write_text(r, format_instance_marker(marker).value());
     },
     "Manifest error: Invalid marker in ", true},
    {"folder in its place", [](const fs::path& r) { fs::create_directories(r / "inner"); },
     "File system error at '", false},
    {"oversized",
     [](const fs::path& r) { write_text(r, std::string(StoreFiles::max_record_bytes, ' ')); },
     "File system error at '", true},
    {"FIFO in its place", [](const fs::path& r) { ASSERT_EQ(::mkfifo(r.c_str(), 0600), 0); },
     "File system error at '", true},
};

TEST_F(InstanceStoreLoad, CorruptRecordIsRemovedAndReportedAsNone) {
  for (const Hostile& hostile : hostile_files) {
    SCOPED_TRACE(hostile.name);
    // Each row needs a fresh folder, as the store cannot remove the directory that one row puts in
    // the record's place, and the next row has to write a file at that path.
    fs::remove_all(services() / "web");
    fs::create_directories(services() / "web");
    write_text(services() / "web" / "stdout.log", "x");
    hostile.place(record("web"));
    logs.clear();

    EXPECT_FALSE(run(store->load("web")).value());
    const std::vector<log::Event> events = logs.events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events[0].level, Level::Error);
    EXPECT_EQ(events[0].target, "corvane::reconciler::store");
    const std::string prefix = std::string("Failed to load marker for web: ") + hostile.error_start;
    EXPECT_TRUE(events[0].message.starts_with(prefix)) << events[0].message;
    EXPECT_TRUE(events[0].message.ends_with(". Removing corrupt marker.")) << events[0].message;
    EXPECT_TRUE(events[0].fields.empty());
    // symlink_status looks at the entry itself and does not open it, so the check works for the
    // FIFO and the directory too.
    EXPECT_EQ(fs::exists(fs::symlink_status(record("web"))), !hostile.deletable);
    // The error is logged before the removal is tried, so a failed removal adds a second event, at
    // Debug level, and the load still reports no record.
    if (!hostile.deletable) {
      ASSERT_EQ(events.size(), 2u);
      EXPECT_EQ(events[1].level, Level::Debug);
      EXPECT_EQ(events[1].message, "Failed to remove corrupt marker: Is a directory (os error 21)");
    }
    EXPECT_TRUE(fs::exists(services() / "web" / "stdout.log"));
  }
}

TEST_F(InstanceStoreLoad, FolderInPlaceOfTheRecordNamesTheReadError) {
  fs::create_directories(record("web"));
  EXPECT_FALSE(run(store->load("web")).value());
  EXPECT_EQ(logs.messages().at(0), "Failed to load marker for web: File system error at '" + record("web").string() +
                                       "': Failed to read marker file: Is a directory (os error 21). Removing corrupt "
                                       "marker.");
  EXPECT_TRUE(fs::is_directory(record("web")));
}

TEST_F(InstanceStoreLoad, ValidationMessageNamesTheFile) {
  InstanceMarker marker = static_marker("web");
  marker.service_type = "Static";
  put_record(marker);
  EXPECT_FALSE(run(store->load("web")).value());
  EXPECT_EQ(logs.messages().at(0), "Failed to load marker for web: Manifest error: Invalid marker in " +
                                       record("web").string() +
                                       ": Invalid service_type: 'Static'. Must be 'binary' or 'static'. Removing "
                                       "corrupt marker.");
  // Gone: the next load finds nothing.
  logs.clear();
  EXPECT_FALSE(run(store->load("web")).value());
  EXPECT_EQ(logs.messages(), std::vector<std::string>{"No instance marker found for: web"});
}

// The name "Web" shows that the comparison with the folder's name is case-sensitive. The listing
// at the start of each round makes a cache present, so the last check can show that the refused
// record did not get into it.
TEST_F(InstanceStoreLoad, RecordOfAnotherServiceIsRemovedWithAWarning) {
  for (const char* found : {"api", "Web"}) {
    SCOPED_TRACE(found);
    run(store->load_all());
    put_record(static_marker(found), "web");
    logs.clear();
    EXPECT_FALSE(run(store->load("web")).value());
    EXPECT_EQ(logs.events().at(0).level, Level::Warn);
    EXPECT_EQ(logs.messages(), std::vector<std::string>{
                                   fmt::format("Service name mismatch in marker: expected 'web', found '{}'. Removing marker.",
                                               found)});
    EXPECT_FALSE(fs::exists(record("web")));
    EXPECT_TRUE(run(store->load_all_cached()).value()->empty());
  }
}

TEST_F(InstanceStoreLoad, RecordUnreadableForWantOfAResourceIsKept) {
  for (const int shortage : {EMFILE, ENFILE, ENOMEM, EAGAIN, EINTR}) {
    SCOPED_TRACE(shortage);
    put_record(static_marker("web"));
    // The injected error serves one read only: it is set again in each round, and the load after
    // the loop succeeds without a reset.
    files->read_error = os_error(shortage);
    logs.clear();
    EXPECT_FALSE(run(store->load("web")).value());
    ASSERT_EQ(logs.events().size(), 1u);
    EXPECT_EQ(logs.events()[0].level, Level::Error);
    EXPECT_EQ(logs.messages()[0], "Failed to load marker for web: File system error at '" + record("web").string() +
                                      "': Failed to read marker file: " + os_error_text(os_error(shortage)) +
                                      ". Removing corrupt marker.");
    EXPECT_EQ(read_text(record("web")), format_instance_marker(static_marker("web")).value());
  }
  // Once the resource is back, the record is there.
  EXPECT_EQ(run(store->load("web")).value(), static_marker("web"));

  // Any other read failure counts as a bad file.
  files->read_error = os_error(EIO);
  EXPECT_FALSE(run(store->load("api")).value());
  // The record is valid, so the injected error is the only possible reason for its removal.
  put_record(binary_marker("api"));
  files->read_error = os_error(EIO);
  EXPECT_FALSE(run(store->load("api")).value());
  EXPECT_FALSE(fs::exists(record("api")));
}

// This call leaves the handling to its caller: it returns the error, logs nothing and removes
// nothing. A missing file is an error here too, where load reports it as no record.
TEST_F(InstanceStoreLoad, MarkerFromFileReportsWithoutRemoving) {
  write_text(record("web"), "{");
  auto read = run(store->load_marker_from_file(record("web")));
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().kind(), ErrorKind::Serialization);
  EXPECT_TRUE(read.error().message().starts_with("Failed to parse marker file " + record("web").string() + ": "));
  EXPECT_TRUE(fs::exists(record("web")));
  EXPECT_TRUE(logs.events().empty());

  auto missing = run(store->load_marker_from_file(record("none")));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(), "File system error at '" + record("none").string() +
                                             "': Failed to read marker file: No such file or directory (os error 2)");
  // The folder's name is not compared.
  put_record(static_marker("api"), "web");
  EXPECT_EQ(run(store->load_marker_from_file(record("web"))).value(), static_marker("api"));
}

TEST_F(InstanceStoreLoad, DeleteDuringTheReadCannotBringTheRecordBack) {
  // The order matters. Without a present cache the load would have nothing to update, and with web
  // already in it the load would never reach the file and the gate.
  run(store->load_all());
  put_record(static_marker("web"));
  Gate gate;
  files->after_read = gate.hook();

  // The load has read the file and waits to update the cache while the delete runs to its end.
  auto loading = start(store->load("web"));
  ASSERT_TRUE(gate.wait_arrived());
  ASSERT_TRUE(run(store->delete_marker("web")));
  gate.open();
  // The load still returns what it read, since the record existed at that moment; it just must not
  // put it into the cache after the delete.
  EXPECT_EQ(finish(loading).value(), static_marker("web"));

  EXPECT_FALSE(fs::exists(record("web")));
  EXPECT_TRUE(run(store->load_all_cached()).value()->empty());
  EXPECT_FALSE(run(store->load("web")).value());
}

// The reverse order of the test above: here the delete is the one held up, with the file still on
// disk, so a load can find the record again. Whatever that load left in the cache must be gone
// when the delete ends.
TEST_F(InstanceStoreLoad, LoadBetweenTheDeletesCacheStepAndItsRemovalIsUndone) {
  run(store->load_all());
  put_record(static_marker("web"));
  Gate gate;
  files->before_remove = gate.hook();

  // The delete has taken web out of the cache and waits to unlink; a load reads the file meanwhile.
  auto deleting = start(store->delete_marker("web"));
  ASSERT_TRUE(gate.wait_arrived());
  EXPECT_EQ(run(store->load("web")).value(), static_marker("web"));
  gate.open();
  ASSERT_TRUE(finish(deleting));

  // The clock has not moved, so a web left in the cache would show in this listing, and the load
  // after it would return the record although its file is gone.
  EXPECT_TRUE(run(store->load_all_cached()).value()->empty());
  EXPECT_FALSE(run(store->load("web")).value());
}

}  // namespace
}  // namespace corvane::reconciler::testing
