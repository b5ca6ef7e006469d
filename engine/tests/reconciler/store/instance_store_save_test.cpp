/*
 * Runs the store's create, save, save_all and delete_marker on a real temporary folder and
 * compares the files left on disk, the log events and what the load calls return afterwards. Each
 * operation goes through the fixture's run(), which waits for its end, so the steps of a test
 * follow one another strictly. Time comes from the manual clock, which makes the stamped
 * updated_at and the age of a cached listing exact. Failures come from real obstacles, such as a
 * file where a folder belongs, or from the one-shot rename_error. The cache takes part once a test
 * has called load_all or load_all_cached, so the order of saves and listings matters.
 */
#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "reconciler/store/store_fixture.hpp"

namespace corvane::reconciler::testing {
namespace {

using log::Level;

// A missing folder also gives an empty set, because names_in swallows the error of opening it.
// Tests that expect no leftovers therefore check separately that the record itself is there.
std::set<std::string> temp_files_in(const fs::path& folder) {
  std::set<std::string> temps;
  for (const std::string& name : names_in(folder)) {
    if (name.starts_with(".instance.json.") && name.ends_with(".tmp")) temps.insert(name);
  }
  return temps;
}

using InstanceStoreCreate = StoreTest;

// Neither "a" nor "a/b" exists yet, so create has to make the missing parents as well as the
// services folder.
TEST_F(InstanceStoreCreate, MakesTheServicesFolderAndLogsTheDataFolder) {
  const fs::path nested = data.path() / "a" / "b";
  ASSERT_TRUE(InstanceStore::create(nested, runtime.blocking_pool(), clock));
  EXPECT_TRUE(fs::is_directory(nested / "services"));
  // The whole message list is compared, which works because SetUp cleared the event logged for the
  // fixture's own store.
  EXPECT_EQ(logs.messages(), std::vector<std::string>{"Initialized InstanceStore at: " + nested.string()});
  // This asks the fixture's store, whose root is the data folder itself, not the nested one just
  // created.
  EXPECT_EQ(store->marker_path("web"), services() / "web" / "instance.json");
  // An existing folder is no error.
  EXPECT_TRUE(InstanceStore::create(nested, runtime.blocking_pool(), clock));
}

TEST_F(InstanceStoreCreate, FailsWhereAFileStandsInTheWay) {
  const fs::path blocked = data.path() / "blocked";
  // write_text makes the "blocked" folder on its way, so the services path is the one thing that
  // cannot become a folder.
  write_text(blocked / "services", "not a folder");
  auto created = InstanceStore::create(blocked, runtime.blocking_pool(), clock);
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().kind(), ErrorKind::FileSystem);
  EXPECT_EQ(created.error().subject(), (blocked / "services").string());
  // Just the beginning is fixed here; what follows it is left open.
  EXPECT_TRUE(created.error().message().starts_with("Failed to create services directory: ")) << created.error();
}

using InstanceStoreSave = StoreTest;

// The save stamps updated_at on its own copy. The caller's record keeps its old time, so code that
// needs the stored time has to load the record again or take it from the clock.
TEST_F(InstanceStoreSave, WritesTheTouchedCopyAndLeavesTheCallersRecord) {
  const InstanceMarker original = binary_marker("api");
  clock.set_utc(at("2026-04-05T06:07:08.5Z"));
  ASSERT_TRUE(run(store->save(original)));

  InstanceMarker stored = original;
  stored.updated_at = at("2026-04-05T06:07:08.5Z");
  EXPECT_EQ(read_text(record("api")), format_instance_marker(stored).value());
  // The original is compared with a freshly built sample, which shows that no field of it was
  // changed, the time included.
  EXPECT_EQ(original, binary_marker("api"));
  // The whole folder is compared, so a temporary file left behind would fail here too.
  EXPECT_EQ(names_in(services() / "api"), std::set<std::string>{"instance.json"});
  EXPECT_TRUE(logs.contains(Level::Debug, "Saved instance marker for service: api"));
  EXPECT_EQ(run(store->load("api")).value(), stored);
}

TEST_F(InstanceStoreSave, SavingAgainReplacesTheRecordWhole) {
  ASSERT_TRUE(run(store->save(static_marker("web"))));
  InstanceMarker second = static_marker("web");
  // The second record differs in fields that the save does not stamp, so anything kept or merged
  // from the first one would show in the text.
  second.created_at = at("2020-01-01T00:00:00Z");
  second.health.status = HealthStatus::healthy();
  clock.advance(std::chrono::seconds(5));
  ASSERT_TRUE(run(store->save(second)));

  // The clock has not moved since the second save, so its present time is the stamp that the save
  // wrote.
  second.updated_at = clock.now_utc();
  EXPECT_EQ(read_text(record("web")), format_instance_marker(second).value());
  EXPECT_TRUE(temp_files_in(services() / "web").empty());
}

// Validation comes before the first disk step: a refused record leaves no service folder, no file
// and no log line of success.
TEST_F(InstanceStoreSave, RefusesBadRecordsAndNamesBeforeTouchingTheDisk) {
  struct Case {
    const char* name;
    InstanceMarker marker;
    const char* text;  // nullptr: only the beginning is fixed
  };
  InstanceMarker no_hash = binary_marker("api");
  no_hash.service_runtime_hash.clear();
  InstanceMarker shouting = binary_marker("api");
  shouting.service_type = "Binary";
  // The name is taken as a std::string with its length, so the one built from 5 bytes keeps its
  // embedded NUL and the "x" after it.
  const auto named = [](std::string name) { return static_marker(std::move(name)); };
  // The first two records have a sound name and a bad field; the others have a bad name. The name
  // is joined to a path, where ".." would lead to the data folder and "/etc", being absolute,
  // would replace the services path altogether.
  const Case cases[] = {
      {"no runtime hash", no_hash, "Manifest error: Invalid instance marker: Service runtime hash cannot be empty"},
      {"capitalised type", shouting,
       "Manifest error: Invalid instance marker: Invalid service_type: 'Binary'. Must be 'binary' or 'static'"},
      {"empty name", named(""), "Manifest error: Invalid instance marker: Service name cannot be empty"},
      {"parent folder", named(".."),
       "Manifest error: Invalid instance marker: service name \"..\" is not a single path component"},
      {"this folder", named("."), nullptr},
      {"separator", named("a/b"), nullptr},
      {"leading separator", named("/etc"), nullptr},
      {"NUL character", named(std::string("web\0x", 5)),
       "Manifest error: Invalid instance marker: service name \"web\\0x\" is not a single path component"},
      // The listing skips such a folder, so the record could only ever be lost.
      {"not UTF-8", named("caf\xe9"), "Manifest error: Invalid instance marker: service name \"caf\uFFFD\" is not valid UTF-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto saved = run(store->save(c.marker));
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().kind(), ErrorKind::Manifest);
    if (c.text != nullptr) {
      EXPECT_EQ(saved.error().to_string(), c.text);
    } else {
      EXPECT_TRUE(saved.error().to_string().starts_with("Manifest error: Invalid instance marker: ")) << saved.error();
    }
  }
  EXPECT_TRUE(names_in(services()).empty());
  // For the name ".." the record path would be services/../instance.json, which lies here and not
  // under services, so this folder is listed as well.
  EXPECT_EQ(names_in(data.path()), std::set<std::string>{"services"});
  EXPECT_EQ(logs.count(Level::Debug, "Saved instance marker for service: .."), 0u);
}

// Paths are treated unlike other text: a bad byte in binary_path fails the save, while the next
// test shows bad bytes in plain strings being replaced.
TEST_F(InstanceStoreSave, InvalidUtf8PathFailsSerialisationAfterTheFolderIsMade) {
  InstanceMarker marker = binary_marker("api");
  marker.process->binary_path = std::string("/bin/\xff");
  auto saved = run(store->save(marker));
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().to_string(),
            "Serialization error: Failed to serialize instance marker: path contains invalid UTF-8 characters");
  // The folder is made before the record is turned into text, so it stays behind, empty, when that
  // step fails. Its existence is checked first because names_in is also empty for a missing
  // folder.
  EXPECT_TRUE(fs::is_directory(services() / "api"));
  EXPECT_TRUE(names_in(services() / "api").empty());
}

// Each bad byte becomes one U+FFFD, so the text that comes back differs from what was saved, but
// the record stays readable. A caller must not expect such a field to compare equal after a load.
TEST_F(InstanceStoreSave, TextThatIsNotUtf8IsSavedSoThatItReadsBack) {
  InstanceMarker api = binary_marker("api");
  api.service_runtime_hash = "abc\xff";
  api.process->env = {{"K\xfe", "v\xc0"}};
  api.process->args = {"--name", "caf\xe9"};
  // HealthStatus already replaces the bad bytes when it is built; the hash, environment and
  // arguments above still hold theirs when they reach the save.
  api.health.status = HealthStatus::unhealthy("exit 1: \xff\xfe");
  InstanceMarker web = static_marker("web");
  web.static_info->root_path = "/caf\xe9";
  ASSERT_TRUE(run(store->save(api)));
  ASSERT_TRUE(run(store->save(web)));

  // No cache entry: both come from their files, which the reader takes.
  const std::optional<InstanceMarker> api_read = run(store->load("api")).value();
  ASSERT_TRUE(api_read);
  EXPECT_EQ(api_read->service_runtime_hash, "abc\uFFFD");
  EXPECT_EQ(api_read->process->env, (std::map<std::string, std::string>{{"K\uFFFD", "v\uFFFD"}}));
  EXPECT_EQ(api_read->process->args, (std::vector<std::string>{"--name", "caf\uFFFD"}));
  EXPECT_EQ(api_read->health.status.reason(), "exit 1: \uFFFD\uFFFD");
  const std::optional<InstanceMarker> web_read = run(store->load("web")).value();
  ASSERT_TRUE(web_read);
  EXPECT_EQ(web_read->static_info->root_path, "/caf\uFFFD");
  // The full listing has to accept both records as well, not just the lookup by name.
  EXPECT_EQ(keys_of(*run(store->load_all()).value()), (std::set<std::string>{"api", "web"}));
}

TEST_F(InstanceStoreSave, RecordTheReaderWouldRefuseForItsSizeIsNotWritten) {
  ASSERT_TRUE(run(store->save(binary_marker("api"))));
  const std::string old_text = read_text(record("api"));
  // Fills the cache, so that the load after the refused save also shows that the cached record was
  // left alone.
  run(store->load_all());
  // One argument pads the record's text to an exact size; the save stamps the same time.
  const auto padded_to = [&](std::size_t size) {
    InstanceMarker marker = binary_marker("api");
    // The one empty argument is there before measuring, so its quotes are already part of the base
    // size.
    marker.process->args = {""};
    // The time is part of the measured text and must be the one the save will stamp, so the clock
    // may not move between building the record and saving it.
    marker.updated_at = clock.now_utc();
    const std::size_t base = format_instance_marker(marker).value().size();
    // Each "x" takes one byte in the JSON text. With a base of 600 bytes and a wanted size of
    // 1000, 400 of them are added. The size must not be below the base, or the unsigned
    // subtraction wraps.
    marker.process->args[0].assign(size - base, 'x');
    return marker;
  };

  // The limit is exclusive: a text of exactly max_record_bytes is refused, and the old file, its
  // folder and the cached record all stay as they were.
  auto refused = run(store->save(padded_to(StoreFiles::max_record_bytes)));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), ErrorKind::Serialization);
  EXPECT_TRUE(refused.error().to_string().starts_with("Serialization error: Failed to serialize instance marker: "))
      << refused.error();
  EXPECT_EQ(read_text(record("api")), old_text);
  EXPECT_EQ(names_in(services() / "api"), std::set<std::string>{"instance.json"});
  InstanceMarker kept = binary_marker("api");
  kept.updated_at = clock.now_utc();
  EXPECT_EQ(run(store->load("api")).value(), kept);

  // One byte less is within the reader's limit, and reads back.
  const InstanceMarker largest = padded_to(StoreFiles::max_record_bytes - 1);
  ASSERT_TRUE(run(store->save(largest)));
  EXPECT_EQ(fs::file_size(record("api")), StoreFiles::max_record_bytes - 1);
  // Reads the file by its path, so the cached record cannot stand in for what is on disk.
  EXPECT_EQ(run(store->load_marker_from_file(record("api"))).value(), largest);
}

// The error names the service folder that could not be made, and the file in its place is neither
// removed nor overwritten.
TEST_F(InstanceStoreSave, FileInPlaceOfTheServiceFolderFails) {
  write_text(services() / "api", "a file where the folder belongs");
  auto saved = run(store->save(binary_marker("api")));
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().kind(), ErrorKind::FileSystem);
  EXPECT_EQ(saved.error().subject(), (services() / "api").string());
  EXPECT_TRUE(saved.error().message().starts_with("Failed to create service directory: ")) << saved.error();
  EXPECT_EQ(read_text(services() / "api"), "a file where the folder belongs");
}

// One pass over several records: each is written as save writes it, and one refused or failing
// costs the others nothing.
TEST_F(InstanceStoreSave, SaveAllWritesEachRecordAndAFailedOneCostsTheOthersNothing) {
  write_text(services() / "blocked", "a file where the folder belongs");
  clock.set_utc(at("2026-04-05T06:07:08.5Z"));
  // The two bad records stand between two good ones, so a pass that stopped at its first failure
  // would never reach "web".
  std::vector<InstanceMarker> markers = {binary_marker("api"), binary_marker("../escape"), binary_marker("blocked"),
                                         static_marker("web")};
  const std::vector<Result<void>> saved = run(store->save_all(markers));
  // Results match the input by position, one for each record, refused ones included. That is how a
  // caller finds out which record failed.
  ASSERT_EQ(saved.size(), markers.size());
  EXPECT_TRUE(saved[0]);
  ASSERT_FALSE(saved[1]);
  EXPECT_EQ(saved[1].error().kind(), ErrorKind::Manifest);
  ASSERT_FALSE(saved[2]);
  EXPECT_EQ(saved[2].error().kind(), ErrorKind::FileSystem);
  EXPECT_TRUE(saved[2].error().message().starts_with("Failed to create service directory: ")) << saved[2].error();
  EXPECT_TRUE(saved[3]);
  // Indexes 0 and 3 are the records that succeeded; each must look just as if it had been saved
  // alone, with the same stamp, cleanup and log line.
  for (const std::size_t index : {0u, 3u}) {
    InstanceMarker stored = markers[index];
    stored.updated_at = at("2026-04-05T06:07:08.5Z");
    SCOPED_TRACE(stored.service_name);
    EXPECT_EQ(read_text(record(stored.service_name)), format_instance_marker(stored).value());
    EXPECT_TRUE(temp_files_in(services() / stored.service_name).empty());
    EXPECT_EQ(run(store->load(stored.service_name)).value(), stored);
    EXPECT_TRUE(logs.contains(Level::Debug, "Saved instance marker for service: " + stored.service_name));
  }
  EXPECT_EQ(read_text(services() / "blocked"), "a file where the folder belongs");
  // An empty batch is valid and gives an empty list of results.
  EXPECT_TRUE(run(store->save_all({})).empty());
}

// More records than one round of open files: every one is written all the same.
TEST_F(InstanceStoreSave, SaveAllWritesABatchLargerThanOneRound) {
  std::vector<InstanceMarker> markers;
  // The padded number gives 150 distinct names, web000 to web149, so no record overwrites another.
  for (int index = 0; index < 150; ++index) markers.push_back(static_marker(fmt::format("web{:03}", index)));
  const std::vector<Result<void>> saved = run(store->save_all(markers));
  ASSERT_EQ(saved.size(), markers.size());
  for (std::size_t index = 0; index < markers.size(); ++index) {
    SCOPED_TRACE(markers[index].service_name);
    EXPECT_TRUE(saved[index]);
    EXPECT_TRUE(fs::exists(record(markers[index].service_name)));
    EXPECT_TRUE(temp_files_in(services() / markers[index].service_name).empty());
  }
}

// The new text goes to a temporary file that is then renamed over the record. When the rename
// fails, the old file is still whole, and the cache may not show the newer record either.
TEST_F(InstanceStoreSave, FailedRenameKeepsTheOldRecordAndTheCache) {
  ASSERT_TRUE(run(store->save(binary_marker("api"))));
  const std::string old_text = read_text(record("api"));
  const SharedMarkerMap listed = run(store->load_all()).value();

  InstanceMarker newer = binary_marker("api");
  newer.process->pid = 777;
  // Used up by the next rename, which is the one in the save below; the first save has already
  // done its own.
  files->rename_error = os_error(EIO);
  // One second keeps the listing inside its 2 s window, and it would make a wrongly stored
  // updated_at differ from the old one.
  clock.advance(std::chrono::seconds(1));
  logs.clear();
  auto saved = run(store->save(newer));

  ASSERT_FALSE(saved);
  // The error names the temporary file, which the failed save removed again.
  const std::string prefix = "File system error at '" + (services() / "api").string() + "/.instance.json.";
  const std::string suffix =
      ".tmp': Failed to rename to " + record("api").string() + ": Input/output error (os error 5)";
  const std::string text = saved.error().to_string();
  ASSERT_TRUE(text.starts_with(prefix) && text.ends_with(suffix)) << text;
  // The varying part of the name is a UUID in text form: 32 hex digits and 4 hyphens make 36
  // characters.
  EXPECT_EQ(text.size(), prefix.size() + 36 + suffix.size());
  EXPECT_TRUE(temp_files_in(services() / "api").empty());
  EXPECT_EQ(names_in(services() / "api"), std::set<std::string>{"instance.json"});
  EXPECT_EQ(read_text(record("api")), old_text);
  EXPECT_TRUE(logs.events().empty());
  // The pid is still the sample's 48211, not the 777 of the failed save.
  EXPECT_EQ(run(store->load("api")).value()->process->pid, 48211u);
  EXPECT_EQ(*run(store->load_all_cached()).value(), *listed);
}

// Records carry environment values and overrides.
TEST_F(InstanceStoreSave, TheRecordIsTheOwnersAloneWhateverTheUmask) {
  // With a umask of 0 no permission bits are masked off, so the mode seen below is the store's own
  // doing. The umask belongs to the whole process, so it is restored before the result is
  // asserted, as a failed assertion would leave the test early.
  const mode_t previous = ::umask(0);
  auto saved = run(store->save(binary_marker("api")));
  ::umask(previous);
  ASSERT_TRUE(saved) << saved.error();
  struct stat status {};
  ASSERT_EQ(::stat(record("api").c_str(), &status), 0);
  // The mask drops the file type but keeps the setuid, setgid and sticky bits, so those must be
  // clear too.
  EXPECT_EQ(status.st_mode & 07777, 0600u);
}

TEST_F(InstanceStoreSave, GoesIntoAPresentCacheOnlyAndNeverCreatesOne) {
  // This save comes before any listing and so must not start a cache entry: one holding just this
  // record could later pass for a complete listing.
  ASSERT_TRUE(run(store->save(binary_marker("api"))));
  logs.clear();
  // No entry yet: the cached listing has to read the disk.
  EXPECT_EQ(keys_of(*run(store->load_all_cached()).value()), std::set<std::string>{"api"});
  EXPECT_TRUE(logs.contains(Level::Debug, "Loaded 1 instance markers from disk"));

  // The listing is 500 ms old when "web" is saved. Another 1500 ms later it is 2000 ms old and
  // stale; had the save renewed its time, it would be 1500 ms old and still be served.
  clock.advance(std::chrono::milliseconds(500));
  ASSERT_TRUE(run(store->save(static_marker("web"))));
  logs.clear();
  EXPECT_EQ(keys_of(*run(store->load_all_cached()).value()), (std::set<std::string>{"api", "web"}));
  EXPECT_TRUE(logs.contains(Level::Debug, "Returning cached instance markers (2 services)"));
  // The save did not move the entry's time: 2 s after the listing it is stale.
  clock.advance(std::chrono::milliseconds(1500));
  logs.clear();
  run(store->load_all_cached());
  EXPECT_TRUE(logs.contains(Level::Debug, "Loaded 2 instance markers from disk"));
}

using InstanceStoreDelete = StoreTest;

// Deleting is repeatable: a service without a record gives the same success and the same log line
// as one that had a record.
TEST_F(InstanceStoreDelete, RemovesTheRecordAndAnEmptyFolder) {
  ASSERT_TRUE(run(store->save(binary_marker("api"))));
  ASSERT_TRUE(run(store->delete_marker("api")));
  EXPECT_FALSE(fs::exists(services() / "api"));
  EXPECT_TRUE(logs.contains(Level::Info, "Deleted instance marker for service: api"));

  // No record at all: still success, and an empty folder goes.
  fs::create_directories(services() / "idle");
  ASSERT_TRUE(run(store->delete_marker("idle")));
  EXPECT_FALSE(fs::exists(services() / "idle"));
  EXPECT_TRUE(logs.contains(Level::Info, "Deleted instance marker for service: idle"));
}

TEST_F(InstanceStoreDelete, KeepsAFolderThatHoldsOtherFiles) {
  // The first of each pair serves as service name and trace label. A leftover temporary file
  // counts as another file, so it keeps the folder in place and is not cleared away by the delete.
  const std::pair<const char*, std::set<std::string>> cases[] = {
      {"logs", {"stdout.log", "stderr.log"}},
      {"leftover", {".instance.json.00000000-0000-4000-8000-000000000000.tmp"}},
  };
  for (const auto& [name, others] : cases) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(run(store->save(binary_marker(name))));
    for (const std::string& other : others) write_text(services() / name / other, "x");
    ASSERT_TRUE(run(store->delete_marker(name)));
    EXPECT_EQ(names_in(services() / name), others);
  }
}

// A bad name is an error for save, but here it simply means that there is no such record: delete
// succeeds without a log line, load finds nothing and marker_path gives no path.
TEST_F(InstanceStoreDelete, InvalidNamesTouchNothing) {
  // Where the record paths of these names would point if they were used.
  write_text(data.path() / "instance.json", "outside");
  write_text(services() / "instance.json", "outside");
  ASSERT_TRUE(run(store->save(binary_marker("api"))));
  logs.clear();
  // Joined to the services path, "" and "." would reach services/instance.json and ".." the one in
  // the data folder. The last three would lead to api's own record, the NUL one because a C path
  // ends at that byte.
  const std::string names[] = {"", ".", "..", "../services/api", "api/", std::string("api\0", 4)};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(run(store->delete_marker(name)));
    EXPECT_FALSE(run(store->load(name)).value());
    EXPECT_FALSE(store->marker_path(name));
  }
  EXPECT_TRUE(logs.events().empty());
  EXPECT_EQ(read_text(data.path() / "instance.json"), "outside");
  EXPECT_EQ(read_text(services() / "instance.json"), "outside");
  EXPECT_TRUE(fs::exists(record("api")));
}

TEST_F(InstanceStoreDelete, FailedRemovalReportsTheRecordPathAndForgetsTheCachedRecord) {
  ASSERT_TRUE(run(store->save(binary_marker("api"))));
  run(store->load_all());
  // A non-empty folder in the record's place cannot be unlinked.
  fs::remove(record("api"));
  // write_text creates the parent folders, which turns the record's own path into a folder holding
  // "inner".
  write_text(record("api") / "inner", "x");
  logs.clear();

  auto deleted = run(store->delete_marker("api"));
  ASSERT_FALSE(deleted);
  EXPECT_EQ(deleted.error().to_string(), "File system error at '" + record("api").string() +
                                             "': Failed to delete marker file: Is a directory (os error 21)");
  EXPECT_FALSE(logs.contains(Level::Info, "Deleted instance marker for service: api"));
  // The cached record is dropped although the file operation failed. The clock has not moved since
  // the listing, so a kept entry would still be young enough to be served.
  EXPECT_TRUE(keys_of(*run(store->load_all_cached()).value()).empty());
  EXPECT_TRUE(fs::exists(record("api") / "inner"));
}

}  // namespace
}  // namespace corvane::reconciler::testing
