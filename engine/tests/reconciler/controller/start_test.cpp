/*
 * Runs whole starts of binary services with a real child program and log relay, and checks the
 * answer, the saved record and what remains after a failure. Most tests follow one path: define a
 * service, unpack its content, start it, then inspect processes and files below the test's root.
 * Processes are found by that root path in their command lines, which is how a test proves nothing
 * was left running. The last part hooks the log sink to cancel a caller at an exact point between
 * spawn and save.
 */
#include <signal.h>

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "log/capture_sink.hpp"
#include "log/log.hpp"
#include "log/sink.hpp"
#include "reconciler/controller/controller_fixture.hpp"
#include "support/archive_builder.hpp"
#include "support/http_test_server.hpp"
#include "runtime/spawn.hpp"

namespace corvane::reconciler::controller {
namespace {

namespace fs = std::filesystem;
using testing::ControllerFixture;
using testing::is_alive;
using testing::live_processes_mentioning;
using testing::read_file;
using testing::wait_until;
using runtime::testing::run_with_deadline;

// Directory iteration has no fixed order, so the names are sorted; an expected list must be sorted
// too.
std::vector<std::string> folder_listing(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class Start : public ControllerFixture {
 protected:
  // Nothing of the start is left: no live process, no record; the data folder only as `files` says.
  void expect_nothing_left(const std::string& name, std::vector<std::string> files) {
    // Polled, not checked once, because a process may need a moment to exit after the start has
    // returned.
    EXPECT_TRUE(wait_until([&] { return live_processes_mentioning(root().string()).empty(); }));
    // An empty list means the service's folder must not exist at all; a folder that exists but is
    // empty fails here.
    if (files.empty()) {
      EXPECT_FALSE(fs::exists(service_dir(name)));
    } else {
      EXPECT_EQ(folder_listing(service_dir(name)), files);
    }
  }
};

// One refused start: `binary`, `args` and `env` go into the definition, and `files_left` is what
// the data folder may hold afterwards, in sorted order.
struct RefusedBinary {
  const char* name;
  std::string binary;
  std::vector<std::string> args;
  std::map<std::string, std::string> env;
  std::string error;  // with {exe} for the joined executable path
  std::vector<std::string> files_left;
};

// GoogleTest picks this up to show a failing case by its name instead of dumping the struct's
// bytes.
void PrintTo(const RefusedBinary& refused, std::ostream* out) { *out << refused.name; }

class StartRefuses : public Start, public ::testing::WithParamInterface<RefusedBinary> {};

TEST_P(StartRefuses, WithItsErrorAndLeavesNothingRunning) {
  const RefusedBinary& refused = GetParam();
  // The service name is fixed, since the expected errors in the table below spell out 'web'.
  manifest::Service service = binary_service("web", refused.args, refused.binary);
  service.config.as_binary()->env = refused.env;
  const fs::path extracted = unpack(service);
  // A program outside the content, and a link inside that leads to it.
  fs::create_directories(root() / "outside");
  // A copy of a working program, so the `out-link` case can fail only because the link leads out
  // of the content, not because its target could not run.
  fs::copy_file(CORVANE_TEST_CHILD, root() / "outside" / "server");
  fs::create_symlink(root() / "outside" / "server", extracted / "bin" / "out-link");
  { std::ofstream(extracted / "notes.txt") << "not a program\n"; }

  auto started = start(service);
  ASSERT_FALSE(started);
  std::string expected = refused.error;
  // The 5 is the length of `{exe}`. The path is joined but not normalised, so for `bin/../../x`
  // the expected error still contains the dots, just as the definition spelled them.
  if (const auto at = expected.find("{exe}"); at != std::string::npos) {
    expected.replace(at, 5, fs::absolute(extracted / refused.binary).string());
  }
  EXPECT_EQ(started.error().to_string(), expected);
  expect_nothing_left("web", refused.files_left);
}

// Already in the order `folder_listing` returns. These files remain when the failure comes at the
// spawn itself, because the logs exist by then.
const std::vector<std::string> kOnlyLogs = {"stderr.log", "stdout.log"};

// The cases fall into two groups: a path that is missing or leads out of the content is refused
// before the data folder exists, while a directory, a text file or a NUL gets as far as the spawn
// and leaves the two logs. The strings with a NUL pass their length explicitly, as in
// `std::string("a\0b", 3)`, because the plain literal would end at the NUL and the case would test
// nothing.
INSTANTIATE_TEST_SUITE_P(
    BadInput, StartRefuses,
    ::testing::Values(
        RefusedBinary{"ParentOfTheContent", "../x", {}, {}, "File system error at '{exe}': Binary '../x' not found", {}},
        RefusedBinary{"LeavesThroughDotDot", "bin/../../x", {}, {},
                      "File system error at '{exe}': Binary 'bin/../../x' not found", {}},
        RefusedBinary{"AbsolutePath", "/usr/bin/env", {}, {}, "File system error at '/usr/bin/env': Binary '/usr/bin/env' not found", {}},
        RefusedBinary{"MissingFile", "bin/server", {}, {}, "File system error at '{exe}': Binary 'bin/server' not found", {}},
        RefusedBinary{"SymlinkLeadingOut", "bin/out-link", {}, {},
                      "File system error at '{exe}': Binary 'bin/out-link' not found", {}},
        RefusedBinary{"ADirectory", "bin", {}, {}, "Service 'web' error: Failed to spawn process: Permission denied (os error 13)",
                      kOnlyLogs},
        RefusedBinary{"NotAProgram", "notes.txt", {}, {},
                      "Service 'web' error: Failed to spawn process: Exec format error (os error 8)", kOnlyLogs},
        RefusedBinary{"NulInAnArgument", "bin/test_child", {std::string("arg\0x", 5)}, {},
                      "Service 'web' error: Failed to spawn process: argument or environment entry contains a NUL character",
                      kOnlyLogs},
        RefusedBinary{"NulInAnEnvironmentValue", "bin/test_child", {}, {{"MODE", std::string("a\0b", 3)}},
                      "Service 'web' error: Failed to spawn process: argument or environment entry contains a NUL character",
                      kOnlyLogs}),
    [](const auto& info) { return std::string(info.param.name); });

// Joined to the services folder, `..` would name its parent, `.` the folder itself and `a/b` a
// folder one level deeper, so the name has to be refused before any path is built from it.
TEST_F(Start, RefusesANameThatIsNotOnePathComponentBeforeTouchingAnything) {
  for (const std::string name : {"..", "a/b", "."}) {
    manifest::Service service = binary_service(name, {});
    auto started = start(service);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().to_string(), "Service '" + name + "' error: Service name is not a single path component");
  }
  EXPECT_TRUE(fs::is_empty(root() / "data" / "services"));
  EXPECT_FALSE(fs::exists(root() / "cache"));
}

TEST_F(Start, ABinaryServiceWithoutBinaryFailsBeforeAnyDownload) {
  manifest::Service service = binary_service("web", {});
  service.config.as_binary()->binary.reset();
  auto started = start(service);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().to_string(), "Service 'web' error: Binary service has no binary specified");
  // No cache folder means the definition was refused before any download was begun.
  EXPECT_FALSE(fs::exists(root() / "cache"));
}

TEST_F(Start, ARelayThatCannotBeSpawnedFailsTheStartAndStopsTheChild) {
  ControllerRuntime settings{runtime_.executor(), runtime_.blocking_pool()};
  // The service's own program spawns normally; only the relay path is wrong, so the failure comes
  // when a child is already running and has to be stopped.
  settings.log_relay = root() / "no-such-relay";
  make_controller(settings);
  // `ignore-term` makes the child survive SIGTERM, so the start has to go on to a stronger signal
  // before it may return its error.
  const manifest::Service service = binary_service("web", {"ignore-term", "forever"});
  unpack(service);
  // The short timeout keeps the wait for the ignored SIGTERM brief. Content is unpacked for
  // `service` but started as `quick`, so the test relies on `shutdown_timeout` having no part in
  // where content is looked up.
  manifest::Service quick = service;
  quick.shutdown_timeout = "50ms";
  auto started = start(quick);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().to_string(),
            "Service 'web' error: Failed to spawn log relay: No such file or directory (os error 2)");
  // Stopped before the error returned, SIGTERM ignored or not.
  EXPECT_TRUE(live_processes_mentioning(root().string()).empty());
  expect_nothing_left("web", {"stderr.log", "stdout.log"});
}

TEST_F(Start, SavesAFreshRecordAndAnswersTheRunningStatus) {
  // The clock moves only when told to, so the times below can be compared for equality instead of
  // within a range.
  base::ManualClock clock;
  ControllerRuntime settings{runtime_.executor(), runtime_.blocking_pool()};
  settings.log_relay = CORVANE_LOG_RELAY;
  settings.clock = &clock;
  make_controller(settings);
  // The number is the delay expected before the first health check. `30s` puts `next_check` 30
  // seconds after the start; `soon` is not a duration and counts as 0, so `next_check` equals the
  // start time. The number also gives each round its own service name, `web-30` and `web-0`.
  for (const auto& [delay, wait] : std::vector<std::pair<std::string, int>>{{"30s", 30}, {"soon", 0}}) {
    manifest::Service service = binary_service("web-" + std::to_string(wait), {"forever"});
    service.health_check.delay = delay;
    service.config.as_binary()->port = std::nullopt;
    unpack(service);
    auto started = start(service);
    ASSERT_TRUE(started) << started.error();
    const ServiceStatus& status = started->status;
    EXPECT_EQ(status.state, ServiceState::Running);
    EXPECT_EQ(status.port, std::nullopt);
    EXPECT_EQ(status.started_at, clock.now_utc());
    EXPECT_EQ(status.health, HealthInfo{});
    EXPECT_EQ(status.stdout_path, service_dir(service.name) / "stdout.log");
    EXPECT_EQ(started->service, service);

    // Read from disk rather than through the store, so the field names and explicit nulls of the
    // file format are checked as well.
    const auto record = nlohmann::json::parse(read_file(service_dir(service.name) / "instance.json"));
    EXPECT_EQ(record["service_type"], "binary");
    EXPECT_EQ(record["service_runtime_hash"], service.calculate_runtime_hash());
    EXPECT_TRUE(record["static_info"].is_null());
    EXPECT_EQ(record["process"]["pid"], *status.pid);
    EXPECT_TRUE(record["process"]["port"].is_null());
    EXPECT_EQ(record["health"], nlohmann::json({{"status", "unknown"},
                                                {"consecutive_failures", 0},
                                                {"last_check", nullptr},
                                                {"next_check", clock.now_utc().plus(std::chrono::seconds(wait))->to_rfc3339()}}));
    EXPECT_EQ(record["restart"], nlohmann::json({{"count", 0},
                                                 {"last_restart", nullptr},
                                                 {"next_eligible", nullptr},
                                                 {"consecutive_failures", 0}}));
    EXPECT_EQ(record["created_at"], clock.now_utc().to_rfc3339());
  }
}

TEST_F(Start, TheFirstStartDownloadsInTheBackgroundALaterOneSpawns) {
  corvane::testing::HttpTestServer server;
  // The program is packed with mode 0644, without an execute bit, and the second start must still
  // be able to run it.
  server.on("/web.tar.gz", corvane::testing::ScriptedResponse{
                               .body = corvane::test_support::ArchiveBuilder()
                                           .file("bin/server", read_file(CORVANE_TEST_CHILD), 0644)
                                           .tar_gz()});
  manifest::Service service = binary_service("web", {"text", "hello\n", "forever"}, "bin/server");
  service.source = server.url("/web.tar.gz");

  auto first = start(service);
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().to_string(), "Service 'web' error: Download started in background");
  EXPECT_FALSE(fs::exists(service_dir("web")));
  // Polls every 5 ms until the background download has ended. The loop has no limit of its own;
  // the deadline around it is what stops a hanging download.
  ASSERT_TRUE(run_with_deadline(runtime_, [&]() -> boost::asio::awaitable<void> {
    for (;;) {
      if (!co_await controller_->is_downloading("web")) break;
      boost::asio::steady_timer pause(co_await boost::asio::this_coro::executor, std::chrono::milliseconds(5));
      co_await pause.async_wait(boost::asio::use_awaitable);
    }
  }()));

  auto second = start(service);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(wait_for_lines(service_dir("web") / "stdout.log", 1), "hello\n");
  EXPECT_TRUE(is_alive(static_cast<pid_t>(*second->status.pid)));
}

// `fork-member` gives the group a second process, so stopping the leader alone would not be
// enough.
TEST_F(Start, ARecordThatCannotBeSavedStopsTheSpawnedGroupFirst) {
  log::CaptureSink capture;
  manifest::Service service = binary_service("web", {"fork-member", "forever"});
  service.shutdown_timeout = "2s";
  unpack(service);
  // A non-empty folder where the record file goes: the rename over it fails.
  fs::create_directories(service_dir("web") / "instance.json" / "in-the-way");

  auto started = start(service);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().kind(), ErrorKind::FileSystem);
  EXPECT_THAT(started.error().message(), ::testing::HasSubstr("Failed to rename to"));
  // Leader and member are gone by the time the error is returned.
  for (pid_t pid : live_processes_mentioning(root().string())) {
    const std::string command_line = read_file("/proc/" + std::to_string(pid) + "/cmdline");
    if (command_line.empty()) continue;  // ended since it was listed
    EXPECT_THAT(command_line, ::testing::HasSubstr("corvane-log-relay"));
  }
  // The relay has to go as well, only not before the error is returned.
  EXPECT_TRUE(wait_until([&] { return live_processes_mentioning(root().string()).empty(); }));
  EXPECT_FALSE(capture.contains(log::Level::Info, "Service 'web' started successfully"));
}

// Passes every event on to the sink it displaced and, from within the start's own log call for the
// spawn's line, runs `on_spawn`: a caller cancelled there gives up before the start can save
// anything, however fast the save is.
class AtSpawnLine final : public log::Sink {
 public:
  AtSpawnLine(std::shared_ptr<log::Sink> next, std::function<void()> on_spawn)
      : next_(std::move(next)), on_spawn_(std::move(on_spawn)) {}
  void write(const log::Event& event) override {
    // `rfind` with position 0 looks at the start of the message only, so this is a prefix test.
    // The callback runs before the event is passed on, and on the thread that logs.
    if (event.message.rfind("Started binary service 'web'", 0) == 0) on_spawn_();
    // There may have been no sink to displace, in which case the event ends here.
    if (next_) next_->write(event);
  }

 private:
  std::shared_ptr<log::Sink> next_;
  std::function<void()> on_spawn_;
};

// An AtSpawnLine in front of the current sink while it lives.
class SpawnLineHook {
 public:
  // `set_sink` hands back the sink it replaces, so setting null first is how the current one is
  // obtained; the body then installs the new sink in front of it.
  explicit SpawnLineHook(std::function<void()> on_spawn) : displaced_(log::set_sink(nullptr)) {
    log::set_sink(std::make_shared<AtSpawnLine>(displaced_, std::move(on_spawn)));
  }
  // Puts back the sink found at construction, so hooks and capture sinks must end in the reverse
  // order of their creation.
  ~SpawnLineHook() { log::set_sink(displaced_); }
  // A copy would restore the displaced sink a second time, and too early.
  SpawnLineHook(const SpawnLineHook&) = delete;
  SpawnLineHook& operator=(const SpawnLineHook&) = delete;

 private:
  std::shared_ptr<log::Sink> displaced_;
};

TEST_F(Start, ACallerThatGivesUpAfterTheSpawnStillGetsTheRecordSaved) {
  // Created before the hook, so the hook sits in front of it, still passes every line on to it,
  // and is removed first at the end of the test.
  log::CaptureSink capture;
  const manifest::Service service = binary_service("web", {"forever"});
  unpack(service);
  // The handle is set long before the start has spawned anything and logged it.
  std::mutex handle_mutex;
  // Shared between the coroutine that fills it and the log call that cancels through it, which may
  // run on different threads. It and the mutex are declared before the hook, so they outlive it.
  std::optional<runtime::TaskHandle<Result<ServiceInstance>>> handle;
  const SpawnLineHook hook([&] {
    const std::lock_guard lock(handle_mutex);
    if (handle) handle->cancel();
  });
  ASSERT_TRUE(run_with_deadline(runtime_, [&]() -> boost::asio::awaitable<void> {
    // The start runs as a task of its own, so cancelling it gives up the caller and not the
    // coroutine that waits here.
    auto caller = runtime::spawn(co_await boost::asio::this_coro::executor, controller_->start(service), "caller");
    {
      // The lock ends with this block, before the next `co_await`; held across the wait, it would
      // block the hook and the cancel would never come.
      const std::lock_guard lock(handle_mutex);
      handle = caller;
    }
    auto given_up = co_await caller.wait();
    EXPECT_FALSE(given_up);
    // The caller is gone, but the start goes on in its operation slot. Reading the record before
    // the slots are idle would race with the save.
    co_await controller_->operation_slots().wait_idle();
  }()));
  const auto record = nlohmann::json::parse(read_file(service_dir("web") / "instance.json"));
  // The saved pid must belong to a running process: giving up neither lost the record nor stopped
  // the child.
  EXPECT_TRUE(is_alive(static_cast<pid_t>(record["process"]["pid"].get<int>())));
  EXPECT_TRUE(capture.contains(log::Level::Info, "Service 'web' started successfully"));
}

}  // namespace
}  // namespace corvane::reconciler::controller
