// The store keeps SQLite's locks for its whole life, holds the engine's lock of the data
// folder, and makes the folder the owner's alone.

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "orchestrator/store/store_fixture.hpp"
#include "support/file_modes.hpp"

namespace corvane::orchestrator::store::testing {
namespace {

using corvane::testing::mode_of;
using ::testing::Contains;
using ::testing::IsEmpty;

// The kinds of lock ("POSIX", "FLOCK") that process `pid` holds on `file`, from /proc/locks.
std::vector<std::string> locks_on(const fs::path& file, pid_t pid = ::getpid()) {
  struct stat status {};
  if (::stat(file.c_str(), &status) != 0) return {};
  std::vector<std::string> kinds;
  std::istringstream lines(read_text("/proc/locks"));
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string number, kind, advisory, access, owner, device;
    fields >> number >> kind;
    if (kind == "->") continue;
    fields >> advisory >> access >> owner >> device;
    if (owner != std::to_string(pid)) continue;
    if (device.ends_with(":" + std::to_string(status.st_ino))) kinds.push_back(kind);
  }
  return kinds;
}

// One byte through a pipe, so parent and child take turns.
void send(int fd, char byte = '1') { ASSERT_EQ(::write(fd, &byte, 1), 1); }
char receive(int fd) {
  char byte = 0;
  return ::read(fd, &byte, 1) == 1 ? byte : '\0';
}

struct Pipe {
  int read = -1;
  int write = -1;
  Pipe() {
    int ends[2];
    if (::pipe(ends) == 0) {
      read = ends[0];
      write = ends[1];
    }
  }
  ~Pipe() {
    if (read >= 0) ::close(read);
    if (write >= 0) ::close(write);
  }
};

std::string refusal(const fs::path& data_dir, pid_t holder) {
  return fmt::format("State error: Another engine is using {} (PID {})", data_dir.string(), holder);
}

TEST(EngineStoreLocks, SqlitesLocksHoldForTheStoresWholeLife) {
  corvane::testing::TempDir temp("corvane-engine-store");
  auto store = Store::with_config(temp.path());
  ASSERT_TRUE(store) << store.error();
  ASSERT_TRUE(store->append_manifest(sample_manifest("1")));
  // The shared-memory file's lock says that this connection is alive; losing it would let another
  // connection take itself for the last one.
  EXPECT_THAT(locks_on(temp.path() / "corvane.db-shm"), Contains("POSIX"));
  EXPECT_THAT(locks_on(temp.path() / "engine.lock"), Contains("FLOCK"));
}

// Another connection opens and closes the database between two appends,
// then the store's process dies without closing anything. Both appends are there.
TEST(EngineStoreLocks, AnotherConnectionOpenedAndClosedMeanwhileLosesNoCommit) {
  corvane::testing::TempDir temp("corvane-engine-store");
  Pipe to_parent, to_child;
  const pid_t child = ::fork();
  if (child == 0) {
    auto store = Store::with_config(temp.path());
    bool ok = store && store->append_manifest(sample_manifest("1"));
    const char first = ok ? '1' : '0';
    if (::write(to_parent.write, &first, 1) != 1) ::_exit(2);
    char go = 0;
    if (::read(to_child.read, &go, 1) != 1) ::_exit(2);
    ok = ok && store->append_manifest(sample_manifest("2"));
    const char second = ok ? '1' : '0';
    if (::write(to_parent.write, &second, 1) != 1) ::_exit(2);
    // As SIGKILL would: no destructor runs, the connection is never closed.
    ::_exit(0);
  }
  ASSERT_GT(child, 0);
  ASSERT_EQ(receive(to_parent.read), '1');
  {
    RawDatabase other(temp.path() / "corvane.db");
    EXPECT_THAT(other.keys(), Contains("manifest:1"));
  }
  // That connection was not the last one: the log stays.
  EXPECT_TRUE(fs::exists(temp.path() / "corvane.db-wal"));
  send(to_child.write);
  EXPECT_EQ(receive(to_parent.read), '1');
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);

  auto reopened = Store::with_config(temp.path());
  ASSERT_TRUE(reopened) << reopened.error();
  EXPECT_EQ(versions_of(reopened->list_manifests().value()), (std::vector<std::string>{"2", "1"}));
}

TEST(EngineStoreLocks, ASecondStoreOnTheFolderIsRefusedUntilTheFirstAndEveryCopyOfItAreGone) {
  corvane::testing::TempDir temp("corvane-engine-store");
  std::optional<Store> first(Store::with_config(temp.path()).value());
  ASSERT_TRUE(first->append_manifest(sample_manifest("1")));
  EXPECT_EQ(read_text(temp.path() / "engine.lock"), fmt::format("{}\n", ::getpid()));
  EXPECT_EQ(mode_of(temp.path() / "engine.lock"), 0600u);

  auto second = Store::with_config(temp.path());
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().to_string(), refusal(temp.path(), ::getpid()));
  // The refused store touched nothing of the first one's.
  EXPECT_EQ(versions_of(first->list_manifests().value()), std::vector<std::string>{"1"});

  std::optional<Store> copy = first;
  first.reset();
  EXPECT_FALSE(Store::with_config(temp.path())) << "a copy holds the lock too";
  copy.reset();
  // A store that ends empties the file and lets the lock go.
  EXPECT_EQ(read_text(temp.path() / "engine.lock"), "");
  auto third = Store::with_config(temp.path());
  ASSERT_TRUE(third) << third.error();
  EXPECT_EQ(versions_of(third->list_manifests().value()), std::vector<std::string>{"1"});
}

TEST(EngineStoreLocks, AnotherProcessHoldingTheFolderIsNamedAndItsDeathFreesIt) {
  corvane::testing::TempDir temp("corvane-engine-store");
  Pipe to_parent, to_child;
  const pid_t child = ::fork();
  if (child == 0) {
    auto store = Store::with_config(temp.path());
    const char ready = store ? '1' : '0';
    if (::write(to_parent.write, &ready, 1) != 1) ::_exit(2);
    char never = 0;
    [[maybe_unused]] const ssize_t waited = ::read(to_child.read, &never, 1);
    ::_exit(0);
  }
  ASSERT_GT(child, 0);
  ASSERT_EQ(receive(to_parent.read), '1');
  auto refused = Store::with_config(temp.path());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), refusal(temp.path(), child));
  EXPECT_THAT(locks_on(temp.path() / "engine.lock", child), Contains("FLOCK"));

  ASSERT_EQ(::kill(child, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // The dead engine's id stays in the file, and blocks nothing.
  EXPECT_EQ(read_text(temp.path() / "engine.lock"), fmt::format("{}\n", child));
  auto next = Store::with_config(temp.path());
  ASSERT_TRUE(next) << next.error();
  EXPECT_EQ(read_text(temp.path() / "engine.lock"), fmt::format("{}\n", ::getpid()));
}

TEST(EngineStoreLocks, AStaleOrWiderLockFileNeverBlocksAndIsMadeTheOwnersAlone) {
  const corvane::testing::ScopedUmask umask(0);
  corvane::testing::TempDir temp("corvane-engine-store");
  write_text(temp.path() / "engine.lock", "4194304\n");
  fs::permissions(temp.path() / "engine.lock", fs::perms(0644));
  auto store = Store::with_config(temp.path());
  ASSERT_TRUE(store) << store.error();
  EXPECT_EQ(read_text(temp.path() / "engine.lock"), fmt::format("{}\n", ::getpid()));
  EXPECT_EQ(mode_of(temp.path() / "engine.lock"), 0600u);
}

TEST(EngineStoreLocks, ALockFileThatCannotBeOneFailsWithItsCause) {
  corvane::testing::TempDir temp("corvane-engine-store");
  fs::create_directories(temp.path() / "engine.lock");
  auto store = Store::with_config(temp.path());
  ASSERT_FALSE(store);
  EXPECT_EQ(store.error().to_string(), "State error: Failed to lock data directory: Is a directory (os error 21)");
  EXPECT_FALSE(fs::exists(temp.path() / "corvane.db")) << "nothing of the database is touched";
}

TEST(EngineStoreFolder, TheDataFolderIsMadeTheOwnersAloneOrNarrowed) {
  const corvane::testing::ScopedUmask umask(0);
  corvane::testing::TempDir temp("corvane-engine-store");
  const fs::path fresh = temp.path() / "parent" / "data";
  { ASSERT_TRUE(Store::with_config(fresh)); }
  EXPECT_EQ(mode_of(fresh), 0700u);
  EXPECT_EQ(mode_of(temp.path() / "parent"), 0777u) << "a missing parent is made as mkdir -p makes it";
  for (const char* name : {"corvane.db", "engine.lock"}) EXPECT_EQ(mode_of(fresh / name), 0600u) << name;

  const fs::path wide = temp.path() / "wide";
  fs::create_directories(wide);
  fs::permissions(wide, fs::perms(0755));
  { ASSERT_TRUE(Store::with_config(wide)); }
  EXPECT_EQ(mode_of(wide), 0700u);
}

// The store never opens the database's files itself: a new one gets its mode from SQLite, also
// under a umask that lets everything through, and with characters in the folder's name that a URI
// file name would otherwise take for its own.
TEST(EngineStoreFolder, ANewDatabaseIsTheOwnersAloneFromItsCreationInAnyFolderName) {
  const corvane::testing::ScopedUmask umask(0);
  corvane::testing::TempDir temp("corvane-engine-store");
  const fs::path odd = temp.path() / "a?b#c%41 d&e=f";
  auto store = Store::with_config(odd);
  ASSERT_TRUE(store) << store.error();
  ASSERT_TRUE(store->append_manifest(sample_manifest("1")));
  for (const char* name : {"corvane.db", "corvane.db-wal", "corvane.db-shm"}) {
    EXPECT_EQ(mode_of(odd / name), 0600u) << name;
  }
  EXPECT_THAT(locks_on(odd / "corvane.db-shm"), Contains("POSIX"));
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(temp.path())) names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"a?b#c%41 d&e=f"}) << "no file elsewhere";
}

}  // namespace
}  // namespace corvane::orchestrator::store::testing
