/*
 * Covers what has to hold before a Reconciler is handed out. Configuration values are checked
 * first, then the folders are created and tried for writing, and a failure in either stage comes
 * back as an error value with its kind and full text. The tests use real folders below the
 * fixture's root, so outcomes are read from the file system as well as from the error. The last
 * test turns to copies of a finished Reconciler, which work on the same state.
 */
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "log/capture_sink.hpp"
#include "reconciler/reconciler/reconciler_fixture.hpp"
#include "base/duration.hpp"
#include "base/path_text.hpp"

namespace corvane::reconciler::reconciler::testing {
namespace {

using ::testing::StartsWith;

class ConstructionTest : public ReconcilerFixture {};

TEST_F(ConstructionTest, CreatesMissingFoldersLeavesNoProbeAndLogsTheConfiguration) {
  log::CaptureSink capture;
  config::ReconcilerConfig config = make_config();
  // Both folders lie two levels below the root, so their parents have to be created along with
  // them.
  config.data_dir = root() / "a" / "data";
  config.cache_dir = root() / "b" / "cache";
  auto built = build(config);
  ASSERT_TRUE(built) << built.error().to_string();

  EXPECT_TRUE(fs::is_directory(config.data_dir / "services"));
  EXPECT_TRUE(fs::is_directory(config.cache_dir));
  // Writing is tried out in both folders under this name, and the trial entry must be gone
  // afterwards.
  EXPECT_FALSE(fs::exists(config.data_dir / ".corvane_test"));
  EXPECT_FALSE(fs::exists(config.cache_dir / ".corvane_test"));
  EXPECT_TRUE(capture.contains(log::Level::Info, "Initialized Reconciler with config: " + debug_text(config)));
  EXPECT_TRUE(capture.contains(log::Level::Debug,
                               "Initialized InstanceStore at: " + base::path_text(config.data_dir)));
  EXPECT_EQ(built->config(), config);
}

// Refused before anything touches the disk; the first failing check is the one reported.
TEST_F(ConstructionTest, RefusesBadValuesWithoutMakingAFolder) {
  struct Case {
    std::string interval;
    std::size_t downloads;
    std::string forced;
    std::string expected;
  };
  // The parser's messages are fetched from the parser itself, so this test checks how they are
  // embedded and does not depend on their wording.
  const std::string abc = base::parse_duration("abc").error().to_string();
  const std::string later = base::parse_duration("later").error().to_string();
  // The second row breaks all three values and reports the interval, which is therefore checked
  // first. No row breaks only the other two together, so their order is not fixed here.
  const std::vector<Case> cases = {
      {"abc", 3, "30s", "Configuration error: Invalid reconcile_interval 'abc': " + abc},
      {"abc", 0, "later", "Configuration error: Invalid reconcile_interval 'abc': " + abc},
      {"0s", 3, "30s", "Configuration error: Invalid reconcile_interval '0s': the interval must be greater than zero"},
      {"0", 3, "30s", "Configuration error: Invalid reconcile_interval '0': the interval must be greater than zero"},
      // Three times about 100 years no longer fits in 64-bit nanoseconds; twice 150 years neither.
      {"100y", 3, "30s",
       "Configuration error: Invalid reconcile_interval '100y': 3 times the interval exceeds the longest duration"},
      {"150y", 3, "30s",
       "Configuration error: Invalid reconcile_interval '150y': 3 times the interval exceeds the longest duration"},
      {"5s", 3, "later", "Configuration error: Invalid forced_shutdown_timeout 'later': " + later},
      {"5s", 0, "30s", "Configuration error: max_parallel_downloads must be greater than 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.interval + " / " + std::to_string(c.downloads) + " / " + c.forced);
    config::ReconcilerConfig config = make_config();
    config.reconcile_interval = c.interval;
    config.max_parallel_downloads = c.downloads;
    config.forced_shutdown_timeout = c.forced;
    auto built = build(config);
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error().kind(), ErrorKind::Config);
    EXPECT_EQ(built.error().to_string(), c.expected);
    // The rows share these folders and nothing removes them in between, so a folder made by one
    // row would fail the later ones too.
    EXPECT_FALSE(fs::exists(data_dir()));
    EXPECT_FALSE(fs::exists(cache_dir()));
  }
}

TEST_F(ConstructionTest, AcceptsTheLargestIntervalWhoseMultiplesFit) {
  config::ReconcilerConfig config = make_config();
  // Signed 64-bit nanoseconds reach about 292 years. Three times 97 is 291 and fits, while three
  // times 98 would be 294 and would not.
  config.reconcile_interval = "97y";
  EXPECT_TRUE(build(config));
}

// Tests run as root, so a folder cannot be made unwritable by its mode: things in the way do it.
TEST_F(ConstructionTest, ReportsFolderFailuresWithTheFolderAsPath) {
  struct Case {
    std::string label;
    std::function<void(const ReconcilerFixture&)> arrange;
    fs::path failing;
    std::string message;
    // True when the cache folder must exist despite the failure. This fixes the order of steps:
    // both folders are created before the data folder is tried for writing. False only means that
    // nothing is checked.
    bool cache_made;
  };
  // A plain file at the data path is reported by the write trial, not by the creating step, hence
  // "not writable". The obstacle for the trial itself is a folder that already has the trial
  // file's name.
  const std::vector<Case> cases = {
      {"data folder under a file", [](const ReconcilerFixture& f) { write_file(f.root() / "blocker", "x"); },
       root() / "blocker" / "data", "Failed to create data directory: Not a directory (os error 20)", false},
      {"cache folder under a file", [](const ReconcilerFixture& f) { write_file(f.root() / "blocker", "x"); },
       root() / "blocker" / "cache", "Failed to create cache directory: Not a directory (os error 20)", false},
      {"data path is a file", [](const ReconcilerFixture& f) { write_file(f.data_dir(), "x"); }, data_dir(),
       "Data directory is not writable: Not a directory (os error 20)", true},
      {"probe name taken in data", [](const ReconcilerFixture& f) { fs::create_directories(f.data_dir() / ".corvane_test"); },
       data_dir(), "Data directory is not writable: Is a directory (os error 21)", true},
      {"probe name taken in cache", [](const ReconcilerFixture& f) { fs::create_directories(f.cache_dir() / ".corvane_test"); },
       cache_dir(), "Cache directory is not writable: Is a directory (os error 21)", true},
      {"services is a file", [](const ReconcilerFixture& f) { write_file(f.data_dir() / "services", "x"); },
       data_dir() / "services", "Failed to create services directory: Not a directory (os error 20)", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The rows share one root, so the obstacles of the row before must go before the next is
    // arranged. remove_all copes with files, folders and paths that do not exist.
    fs::remove_all(data_dir());
    fs::remove_all(cache_dir());
    fs::remove_all(root() / "blocker");
    c.arrange(*this);
    config::ReconcilerConfig config = make_config();
    // Only the rows below the blocker move a folder, and the last part of the failing path tells
    // which one. The others fail at the fixture's usual paths.
    if (c.failing.parent_path() == root() / "blocker") {
      (c.failing.filename() == "data" ? config.data_dir : config.cache_dir) = c.failing;
    }
    auto built = build(config);
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error().kind(), ErrorKind::FileSystem);
    EXPECT_EQ(built.error().to_string(),
              "File system error at '" + base::path_text(c.failing) + "': " + c.message);
    if (c.cache_made) { EXPECT_TRUE(fs::is_directory(config.cache_dir)); }
  }
}

TEST_F(ConstructionTest, CopiesShareTheManifestAndTheStoppedServices) {
  Reconciler original = reconciler();
  // The copy is taken before the manifest is set, so finding "api" through it shows that the state
  // is shared and not duplicated.
  const Reconciler copy = original;
  set_manifest(manifest_of({binary_service("api")}));
  auto seen = block_on(copy.get_manifest());
  ASSERT_TRUE(seen);
  EXPECT_TRUE(seen->services.contains("api"));

  // Now the other way round: the stop goes through the copy and is looked up through the fixture.
  auto stop = block_on(copy.stop_service("api"));
  EXPECT_TRUE(stop) << stop.error().to_string();
  EXPECT_TRUE(stopped_by_user("api"));
}

}  // namespace
}  // namespace corvane::reconciler::reconciler::testing
