/*
 * Checks what a cleanup of a dead instance deletes and what it must keep, and how a discovery pass
 * sweeps temporaries that saves and unpackings left behind. Tests write a record with `put`, then
 * either call `cleanup_dead` through `run` or drive a whole `pass`, and assert on the file system
 * and the captured log. Through the fixture's `files` object a test can fail a removal or act
 * right after a read. The sweep tests set file times themselves, since age decides whether a
 * record temporary goes.
 */
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "reconciler/discovery/discovery_fixture.hpp"
#include "archive/staging_directory.hpp"

namespace corvane::reconciler::discovery::testing {
namespace {

using log::Level;

using Cleanup = DiscoveryTest;

// A missing record counts as success: nothing was put for "ghost", yet both info lines appear, so
// cleaning the same name twice is no error.
TEST_F(Cleanup, WithoutARecordRemovesNothingAndSucceeds) {
  ASSERT_TRUE(run(discovery->cleanup_dead("ghost")));
  EXPECT_EQ(logs.count(Level::Info, "Cleaning up dead instance marker for service: ghost"), 1u);
  EXPECT_EQ(logs.count(Level::Info, "Cleaned up dead instance marker for service: ghost"), 1u);
}

TEST_F(Cleanup, ABinaryRecordGoesAndItsLogsAndCacheStay) {
  put(dead_record("api"));
  // The log sits in the folder that holds instance.json, so for this kind of record the folder has
  // to survive along with it.
  const fs::path log_file = record_path("api").parent_path() / "stdout.log";
  corvane::reconciler::testing::write_text(log_file, "line\n");
  // This is the same cache layout that is removed for a static record; it stays here because the
  // record describes a process.
  const fs::path cached = extracted_dir("api") / "bin" / "api";
  corvane::reconciler::testing::write_text(cached, "program");
  ASSERT_TRUE(run(discovery->cleanup_dead("api")));
  EXPECT_FALSE(fs::exists(record_path("api")));
  EXPECT_TRUE(fs::exists(log_file));
  EXPECT_TRUE(fs::exists(cached));
}

TEST_F(Cleanup, AStaticInstancesContentGoesWithoutFollowingLinks) {
  const InstanceMarker marker = static_record("web", 3000);
  const fs::path extracted = marker.static_info->extracted_path;
  // The parent is the hash folder, so the archive lies right beside `extracted` and shows that the
  // removal stops at the content folder.
  const fs::path archive = extracted.parent_path() / "web.tar.gz";
  corvane::reconciler::testing::write_text(archive, "archive");
  const fs::path outside = root() / "outside";
  corvane::reconciler::testing::write_text(outside / "keep.txt", "keep");
  fs::create_directories(extracted / "assets");
  // A removal that followed this link would delete keep.txt, which lies outside the content.
  fs::create_directory_symlink(outside, extracted / "assets" / "elsewhere");
  put(marker);

  ASSERT_TRUE(run(discovery->cleanup_dead("web")));
  EXPECT_FALSE(fs::exists(extracted));
  EXPECT_TRUE(fs::exists(archive));
  EXPECT_TRUE(fs::exists(outside / "keep.txt"));
  EXPECT_FALSE(fs::exists(record_path("web")));
  EXPECT_FALSE(fs::exists(record_path("web").parent_path())) << "the folder held only the record";
  EXPECT_TRUE(logs.contains(Level::Debug, fmt::format("Removing extracted static content at: {}", extracted.string())));
}

TEST_F(Cleanup, AContentFolderThatIsALinkIsRemovedAsALink) {
  const InstanceMarker marker = static_record("web", 3000);
  const fs::path target = root() / "served";
  corvane::reconciler::testing::write_text(target / "index.html", "SITE");
  const fs::path extracted = marker.static_info->extracted_path;
  // `static_record` has already created a real folder here, and a link cannot be made while
  // something else has its path.
  fs::remove_all(extracted);
  fs::create_directory_symlink(target, extracted);
  put(marker);
  ASSERT_TRUE(run(discovery->cleanup_dead("web")));
  // `symlink_status` looks at the link itself. A plain `exists` follows it, and would also say
  // false for a link left dangling after its target was deleted.
  EXPECT_FALSE(fs::exists(fs::symlink_status(extracted)));
  EXPECT_TRUE(fs::exists(target / "index.html"));
}

TEST_F(Cleanup, ContentAlreadyGoneIsNotAnEvent) {
  const InstanceMarker marker = static_record("web", 3000);
  // `static_record` creates the folder, so removing it leaves a record that names content which no
  // longer exists.
  fs::remove_all(marker.static_info->extracted_path);
  put(marker);
  ASSERT_TRUE(run(discovery->cleanup_dead("web")));
  EXPECT_FALSE(fs::exists(record_path("web")));
  // Looks through all captured events instead of for one message, so a warning of any wording
  // fails the test.
  for (const auto& event : logs.events()) EXPECT_NE(event.level, Level::Warn) << event.message;
}

// A record can name any folder; only the start's own layout in the cache is ever removed.
TEST_F(Cleanup, ContentOutsideTheCacheLayoutIsLeftAlone) {
  const fs::path elsewhere = root() / "precious";
  corvane::reconciler::testing::write_text(elsewhere / "data.txt", "keep");
  // The path has the right spelling for a service called `linked`, but resolves to
  // victim/0123456789abcdef/extracted.
  const fs::path linked_service = root() / "cache" / "services" / "linked";
  fs::create_directories(root() / "cache" / "services");
  fs::create_directory_symlink(root() / "victim", linked_service);
  corvane::reconciler::testing::write_text(root() / "victim" / "0123456789abcdef" / "extracted" / "data.txt", "keep");

  // Each entry breaks a different rule. The fourth starts inside web's own folder, but its four
  // ".." steps climb from the hash folder through web, services and cache to the root, so it ends
  // in the same `precious` folder as the first.
  const fs::path paths[] = {
      elsewhere,
      root() / "cache" / "services" / "other" / "0123456789abcdef" / "extracted",  // another service's
      root() / "cache" / "services" / "web" / "0123456789ABCDEF" / "extracted",   // not the start's spelling
      root() / "cache" / "services" / "web" / "0123456789abcdef" / ".." / ".." / ".." / ".." / "precious",
      linked_service / "0123456789abcdef" / "extracted",  // through a linked service folder
  };
  for (const fs::path& path : paths) {
    SCOPED_TRACE(path.string());
    logs.clear();
    corvane::reconciler::testing::write_text(path / "data.txt", "keep");
    // The fifth path needs a record named `linked`, so that the service name matches and the link
    // is the one thing in the way.
    InstanceMarker marker = static_record(path == paths[4] ? "linked" : "web", 3000);
    marker.static_info->extracted_path = path;
    put(marker);
    // Refusing the content does not fail the cleanup: the record still goes, and the refusal is
    // told as a warning.
    ASSERT_TRUE(run(discovery->cleanup_dead(marker.service_name)));
    EXPECT_TRUE(fs::exists(path / "data.txt"));
    EXPECT_FALSE(fs::exists(record_path(marker.service_name)));
    // The linked path is spelled as the layout demands, so it passes that check and fails in the
    // removal itself, where a link stands in place of a folder.
    if (path == paths[4]) {
      EXPECT_TRUE(logs.contains(Level::Warn, fmt::format("Failed to remove static content at {}: Not a directory (os error 20)",
                                                         path.string())))
          << ::testing::PrintToString(logs.messages());
    } else {
      EXPECT_TRUE(logs.contains(Level::Warn, fmt::format("Not removing static content at {}: it is not the unpacked "
                                                         "content of service '{}' in the cache directory",
                                                         path.string(), marker.service_name)));
    }
  }
  EXPECT_TRUE(fs::exists(root() / "victim" / "0123456789abcdef" / "extracted" / "data.txt"));
}

TEST_F(Cleanup, ARecordFileThatCannotBeRemovedIsTheError) {
  const InstanceMarker marker = static_record("web", 3000);
  put(marker);
  // Hits the deletion of the record file; the content folder is still removed, as the check on
  // `extracted_path` shows.
  files->remove_error = corvane::reconciler::testing::os_error(EACCES);
  const auto cleaned = run(discovery->cleanup_dead("web"));
  ASSERT_FALSE(cleaned);
  EXPECT_EQ(cleaned.error().to_string(),
            fmt::format("File system error at '{}': Failed to delete marker file: Permission denied (os error 13)",
                        record_path("web").string()));
  // With this order a failure leaves the record in place, still naming the instance for another
  // try. The reverse order could leave content that no record points to.
  EXPECT_FALSE(fs::exists(marker.static_info->extracted_path)) << "the content goes first";
  EXPECT_FALSE(logs.contains(Level::Info, "Cleaned up dead instance marker for service: web"));
}

TEST_F(Cleanup, ARecordReplacedSinceThePassFoundItDeadIsKept) {
  put(dead_record("api"));
  InstanceMarker replacement = dead_record("api");
  // The new pid (4194401) is just as absent as the old one, so the record is kept because it
  // changed and not because its process lives.
  replacement.process->pid = absent_pid + 1;
  // The first read is the listing's; the next is the delete's look at the file, after which a start
  // saves its new record in the old one's place.
  files->after_read = [&] {
    // The hook replaces itself, which counts the reads without a counter: the first call installs
    // this body and the second runs it.
    files->after_read = [&] {
      const fs::path staged = record_path("api").string() + ".new";
      corvane::reconciler::testing::write_text(staged, format_instance_marker(replacement).value());
      // A rename swaps the whole file in one step, so the path holds either the old record or the
      // complete new one.
      fs::rename(staged, record_path("api"));
    };
  };
  const auto found = pass();
  ASSERT_TRUE(found) << found.error();
  EXPECT_TRUE(found->empty());
  EXPECT_TRUE(logs.contains(Level::Debug, "Instance marker for service api changed since it was found dead; keeping it"));
  EXPECT_FALSE(logs.contains(Level::Info, "Cleaned up dead instance marker for service: api"));
  // Compares the content, because the old record left in place would also pass a test for
  // existence.
  EXPECT_EQ(corvane::reconciler::testing::read_text(record_path("api")), format_instance_marker(replacement).value());
}

// A record temporary that a failed save or a crash left goes once it is older than one cycle:
// at the first pass, one from before the discovery was made; later, one the previous pass saw.
// The discovery's clock is the test's; the files' times are the system's.
TEST_F(Cleanup, APassSweepsRecordTemporariesOlderThanOneCycle) {
  using std::chrono::system_clock;
  // Splits the time into whole seconds and the remaining nanoseconds, so 1'500'000'000 ns becomes
  // 1 s and 500'000'000 ns, and sets access and modification time alike.
  const auto changed_at = [](const fs::path& file, system_clock::time_point when) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
    const timespec time{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
    const timespec times[2] = {time, time};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  };
  const fs::path folder = record_path("api").parent_path();
  const fs::path crashed = folder / ".instance.json.11111111-1111-4111-8111-111111111111.tmp";
  const fs::path recent = folder / ".instance.json.22222222-2222-4222-8222-222222222222.tmp";
  corvane::reconciler::testing::write_text(crashed, "{");
  corvane::reconciler::testing::write_text(recent, "");
  changed_at(crashed, system_clock::now() - std::chrono::hours(1));
  // A minute ahead keeps this file newer than the discovery however slowly the test runs, so the
  // first pass has to leave it.
  changed_at(recent, system_clock::now() + std::chrono::minutes(1));

  // Taken before the pass starts, so a file time one millisecond earlier surely lies before the
  // pass's own beginning.
  const system_clock::time_point first_pass = system_clock::now();
  ASSERT_TRUE(pass());
  EXPECT_FALSE(fs::exists(crashed));
  EXPECT_TRUE(fs::exists(recent));
  EXPECT_TRUE(logs.contains(Level::Info, fmt::format("Removed leftover record temporary {}", crashed.string())));

  // Not changed since before the first pass began: older than one cycle at the next.
  changed_at(recent, first_pass - std::chrono::milliseconds(1));
  ASSERT_TRUE(pass());
  EXPECT_FALSE(fs::exists(recent));
  EXPECT_TRUE(logs.contains(Level::Info, fmt::format("Removed leftover record temporary {}", recent.string())));
}

TEST_F(Cleanup, APassSweepsUnpackingLeftoversButNotOnesInUseAndReportsThemAfterTheCleanups) {
  put(dead_record("api"));
  // No record is put for `web`, so the sweep has to find this folder through the cache and not
  // through a record.
  const fs::path hash_dir = extracted_dir("web").parent_path();
  const fs::path orphan = hash_dir / "extracted.tmp-0123456789abcdef";
  corvane::reconciler::testing::write_text(orphan / "half.html", "half");
  fs::create_directories(hash_dir);
  // The staging folder gets the same "extracted.tmp-" prefix as the orphan. `in_use` must stay in
  // scope until after the pass, since its being held is what tells the two apart.
  auto in_use = archive::StagingDirectory::create(hash_dir / "extracted");
  ASSERT_TRUE(in_use) << in_use.error();
  // Has the orphan's suffix but another stem, so a sweep that matched on ".tmp-" alone would
  // wrongly take it.
  const fs::path unrelated = hash_dir / "notes.tmp-0123456789abcdef";
  fs::create_directories(unrelated);

  ASSERT_TRUE(pass());
  EXPECT_FALSE(fs::exists(orphan));
  EXPECT_TRUE(fs::exists(unrelated));
  EXPECT_TRUE(logs.contains(Level::Info, fmt::format("Removed unpacking leftover {}", orphan.string())));
  std::size_t staging = 0;
  for (const auto& entry : fs::directory_iterator(hash_dir)) {
    if (entry.path().filename().string().starts_with("extracted.tmp-")) ++staging;
  }
  EXPECT_EQ(staging, 1u) << "the folder an unpacking still fills stays";

  const std::vector<std::string> messages = logs.messages();
  // Hides the fixture's `position`, which gives -1 for a missing message and would let a missing
  // first line pass a less-than check. This one gives the message count instead, so once
  // `complete` is known to be below it, the strict order proves that all three lines are there.
  const auto position = [&messages](const std::string& message) {
    return std::find(messages.begin(), messages.end(), message) - messages.begin();
  };
  const auto cleaned = position("Cleaned up dead instance marker for service: api");
  const auto swept = position(fmt::format("Removed unpacking leftover {}", orphan.string()));
  const auto complete = position("Instance discovery complete. Found 0 running instances");
  ASSERT_LT(complete, static_cast<std::ptrdiff_t>(messages.size()));
  EXPECT_LT(cleaned, swept);
  EXPECT_LT(swept, complete);
}

// After a sweep that left nothing, passes sweep again only once a registration ended without its
// name known gone: a save that renamed its temporary away is no such end, a staging that ended is.
TEST_F(Cleanup, APassAtRestSkipsTheSweepUntilARegistrationEndedThatMayHaveLeftSomething) {
  const fs::path hash_dir = extracted_dir("web").parent_path();
  fs::create_directories(hash_dir);
  fs::create_directories(record_path("api").parent_path());
  // This pass finds nothing to remove, which puts the discovery at rest; the leftovers must be
  // written after it.
  ASSERT_TRUE(pass());
  const fs::path staging = hash_dir / "extracted.tmp-0123456789abcdef";
  corvane::reconciler::testing::write_text(staging / "half.html", "half");
  const fs::path temporary = record_path("api").parent_path() / ".instance.json.11111111-1111-4111-8111-111111111111.tmp";
  corvane::reconciler::testing::write_text(temporary, "{");
  // An hour is old enough to be swept, so when the temporary outlives the next pass, its age
  // cannot be the reason.
  const timespec an_hour_ago[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, temporary.c_str(), an_hour_ago, 0), 0);

  ASSERT_TRUE(run(store->save(dead_record("web"))));
  ASSERT_TRUE(pass());
  EXPECT_TRUE(fs::exists(staging)) << "nothing ended since the last sweep that could leave a leftover";
  EXPECT_TRUE(fs::exists(temporary));

  { ASSERT_TRUE(archive::StagingDirectory::create(hash_dir / "extracted")); }
  // The staging made just above is destroyed at the end of its statement, and that end wakes the
  // sweep. The sweep then takes the record temporary as well, although only a staging had ended.
  ASSERT_TRUE(pass());
  EXPECT_FALSE(fs::exists(staging));
  EXPECT_FALSE(fs::exists(temporary));
}

}  // namespace
}  // namespace corvane::reconciler::discovery::testing
