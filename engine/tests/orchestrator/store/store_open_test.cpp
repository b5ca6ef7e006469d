/*
 * Opens stores with Store::with_config on real temporary folders and checks what the opening
 * creates, which files it refuses and with what exact message, and what a later opening finds
 * again. Results are judged from outside the store too: through file modes, raw bytes and a second
 * connection by RawDatabase. Failures come either from the file system itself or from a
 * StoreFaults object that is asked before a step of the store runs. Since a living store locks its
 * folder, one store has to be gone before the next can open the same folder.
 */
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "orchestrator/store/store_fixture.hpp"
#include "support/file_modes.hpp"

namespace corvane::orchestrator::store::testing {
namespace {

using corvane::testing::mode_of;

TEST(EngineStoreOpen, CreatesTheDirectoryChainTheFileAndAnEmptyTable) {
  corvane::testing::TempDir temp("corvane-engine-store");
  const fs::path data_dir = temp.path() / "a" / "b" / "c";
  auto store = Store::with_config(data_dir);
  ASSERT_TRUE(store) << store.error();

  EXPECT_TRUE(fs::is_regular_file(data_dir / "corvane.db"));
  auto listed = store->list_manifests();
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_TRUE(listed->empty());
  // Nothing stored reads as a success holding nullopt, not as an error; value() would throw or
  // abort on an error.
  EXPECT_EQ(store->get_latest_manifest().value(), std::nullopt);
  EXPECT_EQ(store->get_service_overrides().value(), std::nullopt);
  // The raw key list shows that the opening commits a table but puts no record of its own into it.
  EXPECT_TRUE(RawDatabase(data_dir / "corvane.db").keys().empty());
}

TEST_F(EngineStoreTest, ReopeningKeepsEveryRecord) {
  for (int i = 1; i <= 3; ++i) append(std::to_string(i));
  manifest::ServiceOverrides overrides;
  overrides.services["api"].env = {{"TOKEN", "secret"}};
  ASSERT_TRUE(store->set_service_overrides(overrides));
  const auto before = store->list_manifests().value();
  // Destroys the fixture's store so that its lock on the folder is gone; store->reset() would
  // empty the table instead. Without this the opening below would be refused.
  store.reset();

  auto reopened = Store::with_config(data_dir(), clock);
  ASSERT_TRUE(reopened) << reopened.error();
  EXPECT_EQ(reopened->list_manifests().value(), before);
  EXPECT_EQ(reopened->get_service_overrides().value(), overrides);
}

TEST(EngineStoreOpen, TheDatabaseAndItsLogFilesAreOwnerOnlyWhateverTheUmask) {
  // Under this umask a file created with the usual 0666 would end as 0644, so 0600 can only come
  // from the store's side.
  const corvane::testing::ScopedUmask umask(022);
  corvane::testing::TempDir temp("corvane-engine-store");
  auto store = Store::with_config(temp.path());
  ASSERT_TRUE(store) << store.error();
  // The store stays open after this write because SQLite removes the -wal and -shm files when the
  // last connection closes cleanly.
  ASSERT_TRUE(store->set_service_overrides(manifest::ServiceOverrides{}));
  for (const char* name : {"corvane.db", "corvane.db-wal", "corvane.db-shm"}) {
    EXPECT_EQ(mode_of(temp.path() / name), 0600u) << name;
  }
}

TEST(EngineStoreOpen, WiderExistingFilesAreNarrowedWhenOpened) {
  const corvane::testing::ScopedUmask umask(0);
  corvane::testing::TempDir temp("corvane-engine-store");
  { ASSERT_TRUE(Store::with_config(temp.path())); }
  // The store in the braces above has closed and taken its log with it, so an empty log is put
  // there by hand to have a second existing file to narrow. The -shm file is left for the opening
  // to create.
  write_text(temp.path() / "corvane.db-wal", "");
  for (const char* name : {"corvane.db", "corvane.db-wal"}) fs::permissions(temp.path() / name, fs::perms(0644));

  auto store = Store::with_config(temp.path());
  ASSERT_TRUE(store) << store.error();
  for (const char* name : {"corvane.db", "corvane.db-wal", "corvane.db-shm"}) {
    EXPECT_EQ(mode_of(temp.path() / name), 0600u) << name;
  }
}

// Whatever the file holds, the store must not replace it with an empty database.
TEST(EngineStoreOpen, AFileThatIsNoDatabaseOrIsTruncatedFailsAndIsLeftAsItWas) {
  corvane::testing::TempDir temp("corvane-engine-store");
  std::string valid;
  {
    const fs::path source = temp.path() / "source";
    auto store = Store::with_config(source);
    ASSERT_TRUE(store) << store.error();
    // Repeated writes and ten versions of 3000 characters, 'a' to 'j', spread the database over
    // many pages, so half of it is clearly incomplete.
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(store->set_service_overrides(manifest::ServiceOverrides{}));
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(store->append_manifest(sample_manifest(std::string(3000, 'a' + i))));
  }
  // Read only after the block has closed the store: the closing moves the log's content into the
  // main file, and before that the main file alone could lack the records.
  valid = read_text(temp.path() / "source" / "corvane.db");
  ASSERT_GT(valid.size(), 8192u);

  struct Case {
    const char* what;
    std::string content;
    const char* cause;
  };
  // The text fails on SQLite's file signature. The other two keep a valid header, which is 100
  // bytes long, but lack pages that the header counts, hence the different cause.
  const std::vector<Case> cases{
      {"text", "these are not the bytes of a database\n", "file is not a database"},
      {"truncated", valid.substr(0, valid.size() / 2), "database disk image is malformed"},
      {"header only", valid.substr(0, 100), "database disk image is malformed"},
  };
  for (const Case& bad : cases) {
    SCOPED_TRACE(bad.what);
    const fs::path data_dir = temp.path() / bad.what;
    write_text(data_dir / "corvane.db", bad.content);
    auto store = Store::with_config(data_dir);
    ASSERT_FALSE(store);
    EXPECT_EQ(store.error().to_string(), std::string("State error: Failed to create database: ") + bad.cause);
    EXPECT_EQ(read_text(data_dir / "corvane.db"), bad.content);
  }
}

TEST(EngineStoreOpen, FailuresOfTheFileSystemCarryTheirStepsMessage) {
  corvane::testing::TempDir temp("corvane-engine-store");
  write_text(temp.path() / "file", "in the way");
  // A regular file stands where a parent folder is needed, so the step that creates directories
  // fails and not the one that opens the database.
  auto blocked = Store::with_config(temp.path() / "file" / "data");
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().to_string(), "State error: Failed to create database directory: Not a directory (os error 20)");

  // Here the folder is fine but the database's own name is taken by a directory, which moves the
  // failure to the next step.
  fs::create_directories(temp.path() / "dir" / "corvane.db");
  auto directory = Store::with_config(temp.path() / "dir");
  ASSERT_FALSE(directory);
  EXPECT_EQ(directory.error().to_string(), "State error: Failed to create database: Is a directory (os error 21)");

  // A link could point the credentials anywhere; a FIFO would hang a plain open.
  write_text(temp.path() / "elsewhere", "someone else's file");
  fs::create_directories(temp.path() / "link");
  // The link's target exists and is an ordinary file, so the refusal is due to the link itself and
  // not to a missing target.
  fs::create_symlink(temp.path() / "elsewhere", temp.path() / "link" / "corvane.db");
  auto linked = Store::with_config(temp.path() / "link");
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error().to_string(),
            "State error: Failed to create database: Too many levels of symbolic links (os error 40)");
  EXPECT_EQ(read_text(temp.path() / "elsewhere"), "someone else's file");

  fs::create_directories(temp.path() / "fifo");
  ASSERT_EQ(::mkfifo((temp.path() / "fifo" / "corvane.db").c_str(), 0600), 0);
  auto fifo = Store::with_config(temp.path() / "fifo");
  ASSERT_FALSE(fifo);
  EXPECT_EQ(fifo.error().to_string(), "State error: Failed to create database: Invalid argument (os error 22)");
}

TEST(EngineStoreOpen, FailuresOfTheFirstTransactionCarryTheirStepsMessage) {
  struct Case {
    StoreStep step;
    const char* message;
  };
  for (const Case& step : {Case{StoreStep::BeginWrite, "Failed to begin write transaction"},
                           Case{StoreStep::OpenTable, "Failed to open table"},
                           Case{StoreStep::Commit, "Failed to commit transaction"}}) {
    SCOPED_TRACE(step.message);
    // A fresh folder and fault script for each case keep one failed opening from affecting the
    // next.
    corvane::testing::TempDir temp("corvane-engine-store");
    auto faults = std::make_shared<ScriptedFaults>();
    // The scripted text takes the place of the cause: for Commit the whole message is "State
    // error: Failed to commit transaction: disk on fire".
    faults->fail(step.step, "disk on fire");
    auto store = Store::with_config(temp.path(), base::system_clock(), faults);
    ASSERT_FALSE(store);
    EXPECT_EQ(store.error().to_string(), fmt::format("State error: {}: disk on fire", step.message));
  }
}

// Ends the process when the store reaches `step` after passing it `skip` times, as a crash would:
// no destructor runs and the connection is never closed.
class DieAt final : public StoreFaults {
 public:
  DieAt(StoreStep step, int skip) : step_(step), skip_(skip) {}
  std::optional<std::string> before(StoreStep step, std::string_view) override {
    // The step is compared first, so other steps do not use up the count. With skip 1 the first
    // matching step finds 1 and leaves 0, and the second finds 0 and exits before its work is
    // done. Status 0 tells the parent that the step was reached.
    if (step == step_ && skip_-- == 0) ::_exit(0);
    return std::nullopt;
  }

 private:
  StoreStep step_;
  int skip_;
};

// Opens the store and appends "2" in a child process that dies on the way; returns whether the
// child got there.
bool append_and_die(const fs::path& data_dir, StoreStep step, int skip) {
  // The store is opened only in the child, after the fork, because an SQLite connection must not
  // be carried across one.
  const pid_t child = ::fork();
  if (child == 0) {
    auto store = Store::with_config(data_dir, base::system_clock(), std::make_shared<DieAt>(step, skip));
    if (store) (void)store->append_manifest(sample_manifest("2"));
    ::_exit(1);
  }
  int status = 0;
  // A failed fork gives -1 and stops at the first test. Status 1 means that the child ran to its
  // end, or could not open the store, without meeting the chosen step.
  return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(EngineStoreOpen, ACommitSurvivesTheProcessDyingAndAnOpenTransactionDoesNot) {
  corvane::testing::TempDir temp("corvane-engine-store");
  // The temporary store dies at the end of this statement and frees the folder for the child.
  ASSERT_TRUE(Store::with_config(temp.path()).value().append_manifest(sample_manifest("1")));

  // Dying before the insert's commit (the opening's commit comes first) abandons it.
  ASSERT_TRUE(append_and_die(temp.path(), StoreStep::Commit, 1));
  EXPECT_EQ(versions_of(Store::with_config(temp.path()).value().list_manifests().value()),
            std::vector<std::string>{"1"});

  // Dying in the cleanup's listing, after the insert committed, keeps the record.
  ASSERT_TRUE(append_and_die(temp.path(), StoreStep::Scan, 0));
  auto reopened = Store::with_config(temp.path());
  ASSERT_TRUE(reopened) << reopened.error();
  // The list runs from newest to oldest, so the record kept from the dead child comes first.
  EXPECT_EQ(versions_of(reopened->list_manifests().value()), (std::vector<std::string>{"2", "1"}));
}

}  // namespace
}  // namespace corvane::orchestrator::store::testing
