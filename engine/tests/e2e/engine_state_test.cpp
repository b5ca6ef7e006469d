// The engine's state tried as a hostile user would: another SQLite connection on its database
// while it runs, then SIGKILL; a second engine on the same folder; the modes of its folders,
// records and logs; a full disk under its records.

#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "e2e/engine_harness.hpp"
#include "e2e/private_tmpfs.hpp"
#include "support/fill_file_system.hpp"
#include "proc/own_network_namespace.hpp"
#include "base/utc_time.hpp"

namespace corvane::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::SizeIs;

// One line of /proc/locks: who holds which kind of lock on which inode.
struct HeldLock {
  std::string type;  // POSIX, FLOCK, OFDLCK
  pid_t pid = 0;
  unsigned long inode = 0;
};

// The locks that `pid` holds now (waiters, the lines with "->", left out).
std::vector<HeldLock> locks_held_by(pid_t pid) {
  std::vector<HeldLock> held;
  std::istringstream lines(read_proc_file("/proc/locks"));
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string number, type, advisory, access, owner, device;
    fields >> number >> type;
    if (type == "->") continue;
    fields >> advisory >> access >> owner >> device;
    const auto colon = device.rfind(':');
    if (colon == std::string::npos || owner.empty() || owner.find_first_not_of("0123456789") != std::string::npos) {
      continue;
    }
    if (std::stoi(owner) != pid) continue;
    held.push_back(HeldLock{type, pid, std::stoul(device.substr(colon + 1))});
  }
  return held;
}

unsigned long inode_of(const fs::path& file) {
  struct stat status {};
  return ::stat(file.c_str(), &status) == 0 ? static_cast<unsigned long>(status.st_ino) : 0;
}

// The lock types `pid` holds on `file`.
std::vector<std::string> lock_types_on(pid_t pid, const fs::path& file) {
  std::vector<std::string> types;
  const unsigned long inode = inode_of(file);
  for (const HeldLock& lock : locks_held_by(pid)) {
    if (inode != 0 && lock.inode == inode) types.push_back(lock.type);
  }
  return types;
}

// The permission bits in octal ("0600"), "missing" when there is nothing at the path.
std::string mode_of(const fs::path& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) return "missing";
  return fmt::format("{:04o}", status.st_mode & 07777);
}

// What `sqlite3 corvane.db "PRAGMA integrity_check"` does: a connection of its own, opened and
// closed while the engine runs.
std::string check_with_another_connection(const fs::path& database) {
  sqlite3* connection = nullptr;
  if (sqlite3_open_v2(database.c_str(), &connection, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    const std::string error = connection ? sqlite3_errmsg(connection) : "out of memory";
    sqlite3_close(connection);
    return "cannot open: " + error;
  }
  sqlite3_busy_timeout(connection, 5000);
  std::string result;
  auto first_column = [](void* out, int columns, char** values, char**) {
    if (columns > 0 && values[0] != nullptr) *static_cast<std::string*>(out) += values[0];
    return 0;
  };
  char* error = nullptr;
  if (sqlite3_exec(connection, "PRAGMA integrity_check", first_column, &result, &error) != SQLITE_OK) {
    result = std::string("failed: ") + (error ? error : "");
    sqlite3_free(error);
  }
  sqlite3_close(connection);
  return result;
}

std::string empty_manifest(const std::string& version) {
  return nlohmann::json{{"version", version}, {"services", nlohmann::json::object()}}.dump();
}

// The files named ".instance.json.<uuid>.tmp" under the services folder.
std::vector<fs::path> record_temporaries_under(const fs::path& services) {
  std::vector<fs::path> found;
  std::error_code error;
  for (const auto& service : fs::directory_iterator(services, error)) {
    std::error_code inner;
    for (const auto& entry : fs::directory_iterator(service.path(), inner)) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with(".instance.json.") && name.ends_with(".tmp")) found.push_back(entry.path());
    }
  }
  return found;
}

class CorvaneEngineState : public EngineHarness {
 protected:
  fs::path database() const { return data_dir() / "corvane.db"; }
  fs::path lock_file() const { return data_dir() / "engine.lock"; }

  std::string active_version() const { return text_of(api_.get_json("/api/manifest"), "version"); }
  std::vector<std::string> history() const {
    std::vector<std::string> versions;
    const nlohmann::json listed = api_.get_json("/api/manifest/history");
    if (!listed.is_object() || !listed["data"].is_array()) return versions;
    for (const nlohmann::json& entry : listed["data"]) versions.push_back(text_of(entry, "version"));
    return versions;
  }

  // A second engine on the test's home, on an API port of its own; it is expected to end.
  EngineProcess& start_second_engine(std::vector<std::string> args) {
    const std::filesystem::path log = temp_.path() / fmt::format("engine-{}.log", engines_.size() + 1);
    engines_.push_back(std::make_unique<EngineProcess>(home(), args, log));
    return *engines_.back();
  }
};

// After another connection opened and closed the database, the
// engine must still hold SQLite's locks, so that connection never takes itself for the last one
// and never deletes the log the engine goes on writing to. Every manifest the engine acknowledged
// is there after SIGKILL.
TEST_F(CorvaneEngineState, EveryAcknowledgedManifestOutlivesAnotherConnectionAndAKill) {
  EngineProcess* engine = launch();
  ASSERT_TRUE(engine);
  std::vector<std::string> acknowledged;  // newest first
  for (int round = 1; round <= 3; ++round) {
    SCOPED_TRACE(fmt::format("round {}", round));
    const std::string first = fmt::format("{}.1", round);
    const std::string second = fmt::format("{}.2", round);

    ASSERT_EQ(api_.status("POST", "/api/manifest", empty_manifest(first)), 201u) << engine->output();
    acknowledged.insert(acknowledged.begin(), first);
    // SQLite's own locks of the running engine: the shared-memory file's is held for the
    // connection's life.
    EXPECT_THAT(lock_types_on(engine->pid(), fs::path(database().string() + "-shm")), Contains("POSIX"));

    EXPECT_EQ(check_with_another_connection(database()), "ok");
    // That connection was not the last: the log and its index stay.
    EXPECT_TRUE(fs::exists(database().string() + "-wal"));
    EXPECT_TRUE(fs::exists(database().string() + "-shm"));
    EXPECT_THAT(lock_types_on(engine->pid(), fs::path(database().string() + "-shm")), Contains("POSIX"));

    ASSERT_EQ(api_.status("POST", "/api/manifest", empty_manifest(second)), 201u) << engine->output();
    acknowledged.insert(acknowledged.begin(), second);
    EXPECT_THAT(history(), ElementsAreArray(acknowledged));

    ASSERT_NO_FATAL_FAILURE(kill_hard(*engine));
    engine = launch();
    ASSERT_TRUE(engine);
    EXPECT_EQ(active_version(), second) << engine->output();
    EXPECT_THAT(history(), ElementsAreArray(acknowledged)) << engine->output();
  }
}

// One engine per data folder. The running engine's lock is visible in /proc/locks, a second
// `corvane run` on the same folder refuses and ends non-zero, and the lock of an engine killed
// with SIGKILL (its service and relay still running) never blocks the next start.
TEST_F(CorvaneEngineState, ASecondEngineOnTheSameFolderRefusesAndAKilledOnesLockNeverBlocks) {
  if (corvane::testing::rerun_in_own_network_namespace()) return;
  EngineProcess* first = launch();
  ASSERT_TRUE(first);
  const std::vector<ChildService> services{listening_child("kept", 19600)};
  ASSERT_TRUE(set_manifest(services));
  const std::map<std::string, pid_t> pids = wait_until_all_serve(services);
  ASSERT_THAT(pids, SizeIs(1)) << first->output();

  EXPECT_THAT(lock_types_on(first->pid(), lock_file()), ElementsAreArray({"FLOCK"}));
  EXPECT_EQ(read_proc_file(lock_file()), fmt::format("{}\n", first->pid()));
  EXPECT_EQ(mode_of(lock_file()), "0600");

  const std::string refusal = fmt::format("Another engine is using {} (PID {})", data_dir().string(), first->pid());
  const std::string other_port = std::to_string(free_tcp_port());
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"run"}, std::vector<std::string>{"run", "--api-enabled", "--api-port", other_port}}) {
    SCOPED_TRACE(fmt::format("{} arguments", args.size()));
    EngineProcess& second = start_second_engine(args);
    EXPECT_EQ(second.wait_for_exit(60s), 1) << second.output();
    EXPECT_THAT(second.output(), HasSubstr(refusal));
    // Nothing of the second engine ran: it took no service over and started none.
    EXPECT_THAT(second.output(), ::testing::Not(HasSubstr("Initialized Reconciler")));
  }
  EXPECT_TRUE(first->running());
  EXPECT_EQ(state_of("kept"), "Running");
  EXPECT_EQ(read_proc_file(lock_file()), fmt::format("{}\n", first->pid()));

  // The dead engine's PID stays in the file; its service and that service's relay live on.
  const pid_t dead = first->pid();
  ASSERT_NO_FATAL_FAILURE(kill_hard(*first));
  ASSERT_TRUE(is_alive(pids.at("kept")));
  EXPECT_EQ(read_proc_file(lock_file()), fmt::format("{}\n", dead));
  for (const pid_t survivor : live_processes_mentioning(temp_.path().string())) {
    EXPECT_THAT(lock_types_on(survivor, lock_file()), IsEmpty()) << "pid " << survivor;
  }

  EngineProcess* next = launch();
  ASSERT_TRUE(next) << engine_output();
  EXPECT_THAT(lock_types_on(next->pid(), lock_file()), ElementsAreArray({"FLOCK"}));
  EXPECT_EQ(read_proc_file(lock_file()), fmt::format("{}\n", next->pid()));
  ASSERT_TRUE(one_full_cycle_passes());
  EXPECT_EQ(pid_of("kept"), pids.at("kept"));
  ASSERT_TRUE(next->signal(SIGTERM));
  EXPECT_EQ(next->wait_for_exit(40s), 0) << next->output();
}

// The folders are the owner's alone, and so are the database, the records and the logs;
// on a fresh start and after a start on folders and files made wider meanwhile.
TEST_F(CorvaneEngineState, FoldersRecordsAndLogsAreTheOwnersAloneOnAFreshStartAndAfterWideningThem) {
  if (corvane::testing::rerun_in_own_network_namespace()) return;
  const std::vector<ChildService> services{listening_child("api", 19610)};
  const auto check_modes = [&](const char* when) {
    SCOPED_TRACE(when);
    EXPECT_EQ(mode_of(data_dir()), "0700");
    EXPECT_EQ(mode_of(cache_dir()), "0700");
    for (const char* name : {"corvane.db", "corvane.db-wal", "corvane.db-shm", "engine.lock"}) {
      EXPECT_EQ(mode_of(data_dir() / name), "0600") << name;
    }
    for (const char* name : {"instance.json", "stdout.log", "stderr.log"}) {
      EXPECT_EQ(mode_of(service_dir("api") / name), "0600") << name;
    }
  };

  EngineProcess* engine = launch();
  ASSERT_TRUE(engine);
  ASSERT_TRUE(set_manifest(services));
  ASSERT_THAT(wait_until_all_serve(services), SizeIs(1)) << engine->output();
  check_modes("fresh start");
  ASSERT_TRUE(engine->signal(SIGTERM));
  ASSERT_EQ(engine->wait_for_exit(40s), 0) << engine->output();

  // Widened while no engine ran (the logs stay on disk after the stop; the record goes with it).
  for (const fs::path& folder : {data_dir(), cache_dir()}) fs::permissions(folder, fs::perms(0755));
  for (const char* name : {"corvane.db", "corvane.db-wal", "corvane.db-shm", "engine.lock"}) {
    if (fs::exists(data_dir() / name)) fs::permissions(data_dir() / name, fs::perms(0644));
  }
  for (const char* name : {"stdout.log", "stderr.log"}) fs::permissions(service_dir("api") / name, fs::perms(0644));
  ASSERT_EQ(mode_of(data_dir()), "0755");
  ASSERT_EQ(mode_of(service_dir("api") / "stdout.log"), "0644");

  engine = launch();
  ASSERT_TRUE(engine);
  ASSERT_THAT(wait_until_all_serve(services), SizeIs(1)) << engine->output();
  check_modes("start on widened folders");
  ASSERT_TRUE(engine->signal(SIGTERM));
  EXPECT_EQ(engine->wait_for_exit(40s), 0) << engine->output();
}

// The time of the last check that reached the service's record; none when it cannot be read.
std::optional<base::UtcTime> recorded_check(const fs::path& record) {
  std::ifstream file(record);
  const nlohmann::json parsed = nlohmann::json::parse(file, nullptr, false);
  if (!parsed.is_object() || !parsed["health"].is_object() || !parsed["health"]["last_check"].is_string()) {
    return std::nullopt;
  }
  auto time = base::UtcTime::parse_rfc3339(parsed["health"]["last_check"].get<std::string>());
  return time ? std::optional<base::UtcTime>(*time) : std::nullopt;
}

// On a full file system every save of a record fails, is reported and is tried again, and none
// leaves its temporary file; once there is room again, the results of the checks made meanwhile
// reach the records. A temporary left before the engine started (a crash mid-save) goes with the
// next sweeps.
TEST_F(CorvaneEngineState, NoRecordTemporaryIsLeftAfterSavesFailedOnAFullTmpfs) {
  if (std::getenv(corvane::testing::own_namespace_variable) == nullptr) {
    if (const auto refused = tmpfs_mounting_refused(temp_.path())) {
      GTEST_SKIP() << "skipped: this machine does not let the test mount a tmpfs (" << *refused << ")";
    }
  }
  if (corvane::testing::rerun_in_own_network_namespace()) return;
  const auto isolated = enter_private_mount_namespace();
  ASSERT_FALSE(isolated) << *isolated;
  const fs::path services_folder = data_dir() / "services";
  fs::create_directories(services_folder);
  const auto mounted = mount_tmpfs(services_folder, 2 << 20);
  ASSERT_FALSE(mounted) << *mounted;
  TmpfsMount unmount_at_end(services_folder);

  // A crash mid-save left this one an hour ago.
  const fs::path crashed = services_folder / "crashed" / ".instance.json.0b7e3a52-4c1d-4f7e-9a51-6f2d3c8e1a90.tmp";
  fs::create_directories(crashed.parent_path());
  { std::ofstream(crashed) << "{"; }
  const timeval an_hour_ago[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
  ASSERT_EQ(::utimes(crashed.c_str(), an_hour_ago), 0);

  std::vector<ChildService> ten;
  for (int i = 0; i < 10; ++i) ten.push_back(listening_child(fmt::format("s{:02}", i), 19620 + i));
  EngineProcess* engine = launch();
  ASSERT_TRUE(engine);
  ASSERT_TRUE(set_manifest(ten));
  ASSERT_THAT(wait_until_all_serve(ten, 120s), SizeIs(10)) << engine->output();
  EXPECT_TRUE(eventually([&] { return !fs::exists(crashed); }, 60s)) << engine->output();

  const fs::path filler = services_folder / "filler";
  const base::UtcTime filled_at = base::UtcTime::from_system(std::chrono::system_clock::now());
  ASSERT_TRUE(corvane::testing::fill_file_system_with(filler));
  // The health checks' results reach the records within the minute that unchanged ones may wait:
  // each save fails now, and each failed one is tried again.
  const auto failures_of = [&](const std::string& output, const std::string& name) {
    const std::string line = fmt::format("Failed to save health check update for {}:", name);
    std::size_t failed = 0;
    for (auto at = output.find(line); at != std::string::npos; at = output.find(line, at + 1)) ++failed;
    return failed;
  };
  ASSERT_TRUE(eventually(
      [&] {
        const std::string output = engine->output();
        for (const ChildService& service : ten) {
          if (failures_of(output, service.name) < 2) return false;
        }
        return true;
      },
      180s))
      << engine->output();
  EXPECT_THAT(engine->output(), HasSubstr("Failed to write to temp file: No space left on device"));
  EXPECT_THAT(record_temporaries_under(services_folder), IsEmpty());

  fs::remove(filler);
  ASSERT_TRUE(one_full_cycle_passes()) << engine->output();
  EXPECT_THAT(record_temporaries_under(services_folder), IsEmpty());
  for (const ChildService& service : ten) {
    const std::optional<base::UtcTime> checked = recorded_check(service_dir(service.name) / "instance.json");
    ASSERT_TRUE(checked) << service.name;
    EXPECT_GT(*checked, filled_at) << service.name << ": a check made on the full disk was lost";
  }
  for (const ChildService& service : ten) EXPECT_EQ(state_of(service.name), "Running") << service.name;
  ASSERT_TRUE(engine->signal(SIGTERM));
  EXPECT_EQ(engine->wait_for_exit(60s), 0) << engine->output();
}

}  // namespace
}  // namespace corvane::e2e
