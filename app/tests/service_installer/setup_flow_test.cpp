/*
 * Runs the service installer's operations against a fake systemctl script and a small HTTP
 * listener on loopback. An InstallerWorld puts the script first on PATH, points the settings at
 * both fakes and records the events the installer emits. A test arranges files and unit state,
 * runs an operation directly or as a coroutine it waits for, then compares events, logged
 * systemctl lines or error text. The two fakes meet in the unit-state file: a start writes
 * "active" there and the next probe reads it, so arranging must come before the operation.
 */
#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "service_installer/fake_service_manager.hpp"
#include "service_installer/run_task.hpp"
#include "service_installer/service_installer.hpp"
#include "support/temp_dir.hpp"
#include "support/wait_until.hpp"

namespace {

namespace fs = std::filesystem;
using app_lib::service_installer::ApplicationHandle;
using app_lib::service_installer::InstallerSettings;
using app_lib::service_installer::ServiceInstaller;
using app_services_test::FakeEngineApi;
using app_services_test::FakeSystemctl;
using app_services_test::read_whole_file;
using app_services_test::write_whole_file;

// These are compared with whole lines of the fake's log. The script logs its arguments before it
// shifts "--user" away, so the flag, the unit name and the exact property list are all part of
// what is expected.
const std::string kIsRunning = "--user is-system-running";
const std::string kShow = "--user show com.qzt.corvane.service --property=LoadState,ActiveState,SubState";
const std::string kStart = "--user start com.qzt.corvane.service";
const std::string kStop = "--user stop com.qzt.corvane.service";
const std::string kReload = "--user daemon-reload";
const std::string kEnable = "--user enable com.qzt.corvane.service";
const std::string kDisable = "--user disable com.qzt.corvane.service";

// The payload is the JSON text handed to emit, so a plain message keeps its quotes: the string
// Service ready is recorded as "Service ready" with the quote characters included.
struct RecordedEvent {
  std::string name;
  std::string payload;
  friend bool operator==(const RecordedEvent&, const RecordedEvent&) = default;
};

// GoogleTest finds this by argument-dependent lookup and uses it to print events when a comparison
// fails, so it has to stay in the same namespace as RecordedEvent.
std::ostream& operator<<(std::ostream& out, const RecordedEvent& event) { return out << event.name << " " << event.payload; }

// One fake host: the fake systemctl is found along PATH, as the real one would be.
struct InstallerWorld {
  // Members are set up from temp_ downwards in declaration order; the body then changes PATH and
  // fills in the settings and the two callbacks.
  InstallerWorld()
      : unit_file_(temp_.path() / "units" / "com.qzt.corvane.service"),
        manager_(temp_.path() / "fake", unit_file_),
        api_(manager_),
        resources_(temp_.path() / "bundle" / "lib" / "corvane"),
        development_binary_(temp_.path() / "bundle" / "binaries" / "corvane-x86_64-unknown-linux-gnu"),
        installed_binary_(resources_ / "corvane") {
    // The old value is copied before setenv, which may invalidate the pointer getenv returned. A
    // null result becomes an empty string, because a std::string must not be assigned from null.
    const char* path = ::getenv("PATH");
    saved_path_ = path != nullptr ? path : "";
    ::setenv("PATH", (manager_.bin_folder().string() + ":" + saved_path_).c_str(), 1);
    fs::create_directories(resources_);
    // A wait that never succeeds ends after 3 attempts, 1 ms apart. The OpenRC marker is just a
    // path here: no file is created, so OpenRC stays undetected until a test writes it.
    app_services_test::point_at_fakes(settings_, api_, unit_file_, temp_.path() / "openrc-softlevel", 3);
    // The coroutine emits from a runtime thread while the test thread is blocked on its result,
    // hence the lock here and in events(), which hands out a copy.
    app_.emit = [this](const std::string& name, const std::string& payload) {
      std::lock_guard lock(events_mutex_);
      events_.push_back({name, payload});
      return true;
    };
    app_.resource_dir = [this]() -> app_lib::service_installer::Answer<fs::path> { return resources_; };
  }
  // PATH belongs to the whole process, so it is put back for the next test or the next case in the
  // same run.
  ~InstallerWorld() { ::setenv("PATH", saved_path_.c_str(), 1); }
  InstallerWorld(const InstallerWorld&) = delete;
  InstallerWorld& operator=(const InstallerWorld&) = delete;

  // Builds a new installer from settings_ as it stands at the call. A test that changes the port,
  // the systemctl path or a timeout has to do so before calling this.
  ServiceInstaller installer() { return ServiceInstaller(settings_, runtime_.blocking_pool()); }
  // The unit file's existence is what makes the fake's "show" answer loaded. Its ExecStart names a
  // program no test expects, so a flow that should rewrite the unit but leaves it alone fails the
  // unit check.
  void register_unit() { write_whole_file(unit_file_, "[Service]\nExecStart=/old/corvane\n"); }
  std::vector<RecordedEvent> events() {
    std::lock_guard lock(events_mutex_);
    return events_;
  }

  // The order of these members matters. unit_file_ must exist before manager_, whose script embeds
  // that path, and manager_ before api_, which keeps a reference to it. Destruction runs
  // backwards: the runtime goes first, api_ joins its thread while manager_ is still alive, and
  // temp_ goes last.
  corvane::testing::TempDir temp_{"app-installer"};
  fs::path unit_file_;
  FakeSystemctl manager_;
  FakeEngineApi api_;
  fs::path resources_;
  fs::path development_binary_;
  fs::path installed_binary_;
  InstallerSettings settings_;
  ApplicationHandle app_;
  std::mutex events_mutex_;
  std::vector<RecordedEvent> events_;
  std::string saved_path_;
  corvane::runtime::Runtime runtime_;
};

// Inheriting the world gives every TEST_F a fresh host whose members the test body can use
// directly. The table-driven cases build their own InstallerWorld instead.
class InstallerFlowFixture : public ::testing::Test, public InstallerWorld {};

// One row of the setup table. The arrange step runs before the installer is built, error is
// matched as a prefix, and an empty unit_program skips the check of the written unit.
struct SetupFlowCase {
  std::string name;
  std::function<void(InstallerWorld&)> arrange;
  std::vector<RecordedEvent> events;
  std::string error;  // empty: success
  std::vector<std::string> calls;
  // The program the unit runs afterwards, when the flow wrote one.
  std::function<fs::path(InstallerWorld&)> unit_program;
};

// The two installing events share a name and differ in payload alone. A reinstall sends
// kReinstalling and then kInstalling, since it goes through the ordinary install afterwards.
const RecordedEvent kChecking{"service:checking", "\"Checking service status\""};
const RecordedEvent kInstalling{"service:installing", "\"Installing service\""};
const RecordedEvent kReinstalling{"service:installing", "\"Reinstalling service\""};

// Each case runs on a fresh host.
void run_setup_case(const SetupFlowCase& c) {
  SCOPED_TRACE(c.name);
  InstallerWorld world;
  c.arrange(world);
  ServiceInstaller subject = world.installer();
  auto outcome = app_services_test::run_app_task(world.runtime_, subject.setup_daemon_service_internal(world.app_));
  if (c.error.empty()) {
    EXPECT_TRUE(outcome.has_value()) << outcome.error();
  } else {
    // A failed ASSERT leaves this function, so error() is not read from a successful outcome, and
    // the caller's loop still goes on to the next case.
    ASSERT_FALSE(outcome.has_value());
    // Comparing a prefix lets a case leave out a variable tail: "Failed to detect service manager:
    // " matches whatever reason follows. An error shorter than the expected text still fails,
    // because substr then returns the shorter string.
    EXPECT_EQ(outcome.error().substr(0, c.error.size()), c.error);
  }
  EXPECT_EQ(world.events(), c.events);
  EXPECT_EQ(world.manager_.calls(), c.calls);
  if (c.unit_program) {
    const std::string unit = read_whole_file(world.unit_file_);
    // The port is the one the kernel gave the fake engine, so the line is put together at run
    // time. The closing newline in the pattern proves that no further argument follows the port.
    EXPECT_NE(unit.find("ExecStart=\"" + c.unit_program(world).string() + "\" \"run\" \"--api-enabled\" \"--api-port\" \"" +
                        std::to_string(world.settings_.api_port) + "\"\n"),
              std::string::npos)
        << unit;
  }
}

// The call lists read as groups, each opened by is-system-running: followed by show it is the
// registration check, by start a start, by daemon-reload and enable an install. The never-healthy
// case is thus check, start, install, start: 2 + 2 + 3 + 2 = 9 lines. No list of events holds
// service:health_check, so the waits inside setup stay silent.
TEST(InstallerSetupFlowTest, EveryRoadSendsItsEventsInOrderAndAsksTheManagerOnlyWhatItNeeds) {
  const std::vector<SetupFlowCase> cases = {
      {"registered and healthy",
       [](InstallerWorld& f) {
         // The unit file makes "show" answer loaded and the active state makes the probe succeed,
         // so no start is sent.
         f.register_unit();
         f.manager_.set_unit_state("active");
       },
       {kChecking, {"service:ready", "\"Service already running\""}},
       "",
       {kIsRunning, kShow},
       nullptr},
      {"registered, starts and becomes healthy",
       [](InstallerWorld& f) {
         // The start itself writes "active" to the state file, which turns the following probes
         // healthy without further arranging.
         f.register_unit();
         f.manager_.set_unit_state("inactive");
       },
       {kChecking, {"service:ready", "\"Service started\""}},
       "",
       {kIsRunning, kShow, kIsRunning, kStart},
       nullptr},
      {"registered but never healthy: reinstalled, then the second wait fails",
       [](InstallerWorld& f) {
         // The never-healthy file outweighs the "active" that start writes, so the wait after the
         // reinstall runs out too. The engine file must exist, or the reinstall would stop at the
         // search for a program.
         f.register_unit();
         f.manager_.never_healthy();
         write_whole_file(f.installed_binary_, "engine");
       },
       {kChecking, kReinstalling, kInstalling},
       app_lib::service_installer::kNotHealthyText,
       {kIsRunning, kShow, kIsRunning, kStart, kIsRunning, kReload, kEnable, kIsRunning, kStart},
       [](InstallerWorld& f) { return f.installed_binary_; }},
      {"registered, but its start fails: reinstalled and started",
       [](InstallerWorld& f) {
         // The failure file stays in place for the whole case. The script exits 1 before it
         // touches the unit state, so the start after the reinstall fails as well and its text
         // ends the flow.
         f.register_unit();
         f.manager_.set_unit_state("inactive");
         write_whole_file(f.installed_binary_, "engine");
         f.manager_.fail("start", "Job for com.qzt.corvane.service failed.\n");
       },
       {kChecking, kReinstalling, kInstalling},
       "Failed to start service: Job for com.qzt.corvane.service failed.",
       {kIsRunning, kShow, kIsRunning, kStart, kIsRunning, kReload, kEnable, kIsRunning, kStart},
       nullptr},
      {"no service manager: treated as unregistered, fails at the install",
       [](InstallerWorld& f) {
         // Detection fails twice: in the registration check, where the flow carries on as if
         // unregistered, and in the install, where the error is returned. Neither gets as far as
         // another systemctl command.
         f.manager_.set_manager_answer("offline");
         write_whole_file(f.installed_binary_, "engine");
       },
       {kChecking, kInstalling},
       "Failed to detect service manager: ",
       {kIsRunning, kIsRunning},
       nullptr},
      {"fresh install from the installed layout",
       [](InstallerWorld& f) { write_whole_file(f.installed_binary_, "engine"); },
       {kChecking, kInstalling, {"service:ready", "\"Service ready\""}},
       "",
       {kIsRunning, kShow, kIsRunning, kReload, kEnable, kIsRunning, kStart},
       [](InstallerWorld& f) { return f.installed_binary_; }},
      {"both layouts present: the development one wins, its '..' kept",
       [](InstallerWorld& f) {
         // The resource folder is bundle/lib/corvane, so two steps up lead to bundle/binaries. The
         // unit is expected to hold the path as joined, not normalised, so tidying it in the
         // installer would break this case.
         write_whole_file(f.installed_binary_, "engine");
         write_whole_file(f.development_binary_, "engine");
       },
       {kChecking, kInstalling, {"service:ready", "\"Service ready\""}},
       "",
       {kIsRunning, kShow, kIsRunning, kReload, kEnable, kIsRunning, kStart},
       [](InstallerWorld& f) { return f.resources_ / ".." / ".." / "binaries" / "corvane-x86_64-unknown-linux-gnu"; }},
  };
  // The cases share no state, so they can be reordered or extended freely.
  for (const SetupFlowCase& c : cases) run_setup_case(c);
}

TEST_F(InstallerFlowFixture, SetupWithoutAnEngineExecutableListsBothPathsDevelopmentFirst) {
  auto outcome = app_services_test::run_app_task(runtime_, installer().setup_daemon_service_internal(app_));
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error(), "Binary not found at:\n  " + (resources_ / ".." / ".." / "binaries" /
                                                           "corvane-x86_64-unknown-linux-gnu").string() +
                                 "\n  " + installed_binary_.string());
  // The installing event goes out before the program is looked for, so it is recorded although the
  // install fails. No ready event follows and no unit is written.
  EXPECT_EQ(events(), (std::vector<RecordedEvent>{kChecking, kInstalling}));
  EXPECT_FALSE(fs::exists(unit_file_));
}

TEST_F(InstallerFlowFixture, CleanupUninstallsAfterAFailedStop) {
  register_unit();
  // The stop exits 1, yet the outcome is a success and the disable and daemon-reload lines follow:
  // cleanup does not let a failed stop hold back the uninstall.
  manager_.fail("stop", "Unit com.qzt.corvane.service not loaded.\n");
  auto outcome = installer().cleanup_daemon_service();
  EXPECT_TRUE(outcome.has_value()) << outcome.error();
  EXPECT_FALSE(fs::exists(unit_file_));
  EXPECT_EQ(manager_.calls(), (std::vector<std::string>{kIsRunning, kStop, kIsRunning, kDisable, kReload}));
}

TEST_F(InstallerFlowFixture, ManagerFailuresCarryTheOperationPrefixAndTheManagersOwnText) {
  register_unit();
  // The fake's texts end in a newline and the expected errors do not, so the manager's output must
  // be trimmed before the prefix is put in front.
  manager_.fail("start", "Job failed. See journal.\n");
  manager_.fail("stop", "Access denied\n");
  manager_.fail("disable", "Failed to disable unit: x\n");
  EXPECT_EQ(installer().start_daemon_service().error(), "Failed to start service: Job failed. See journal.");
  EXPECT_EQ(installer().stop_daemon_service().error(), "Failed to stop service: Access denied");
  EXPECT_EQ(installer().uninstall_daemon_service().error(), "Failed to uninstall service: Failed to disable unit: x");
  // The failure for disable is still arranged, so the different text shows that a missing unit
  // file is reported ahead of anything disable would answer.
  fs::remove(unit_file_);
  EXPECT_EQ(installer().uninstall_daemon_service().error(),
            "Failed to uninstall service: com.qzt.corvane.service is not installed");
}

TEST_F(InstallerFlowFixture, OpenRcIsFoundButHasNoUserLevel) {
  // "offline" rules out systemd, and the marker written next lets detection settle on OpenRC. The
  // error then comes from choosing the user level, not from detection.
  manager_.set_manager_answer("offline");
  write_whole_file(settings_.openrc_marker, "default\n");
  EXPECT_EQ(installer().install_daemon_service(installed_binary_).error(),
            "Failed to set service level: OpenRC does not support user level services");
}

TEST_F(InstallerFlowFixture, NoSystemctlAtAllFailsDetection) {
  // An explicit program path takes the place of the search along PATH, where the fake would be
  // found. The marker file is absent too, so no manager is left to detect.
  settings_.systemctl = (temp_.path() / "nowhere" / "systemctl").string();
  auto outcome = app_services_test::run_app_task(runtime_, installer().is_service_installed());
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().rfind("Failed to detect service manager: no supported service manager (systemd: cannot run ", 0),
            0u)
      << outcome.error();
}

TEST_F(InstallerFlowFixture, AManagerCommandThatHangsIsKilledAtItsTimeLimit) {
  const fs::path slow = temp_.path() / "slow" / "systemctl";
  // With exec the shell becomes the sleep, so killing the started process ends the sleep itself.
  // Without it a child could live on for its 30 seconds.
  write_whole_file(slow, "#!/bin/sh\nexec sleep 30\n");
  fs::permissions(slow, fs::perms::owner_all);
  settings_.systemctl = slow.string();
  settings_.manager_timeout = std::chrono::milliseconds(100);
  auto outcome = installer().start_daemon_service();
  ASSERT_FALSE(outcome.has_value());
  EXPECT_NE(outcome.error().find("did not finish within 100 ms"), std::string::npos) << outcome.error();
}

TEST_F(InstallerFlowFixture, StatusOfAnUnregisteredServiceSendsNoProbe) {
  auto status = app_services_test::run_app_task(runtime_, installer().check_service_status());
  ASSERT_TRUE(status.has_value()) << status.error();
  EXPECT_EQ(status->to_json(), "{\"installed\":false,\"running\":false}");
  // The fake engine raises its counter before it writes the answer, so the count is up to date
  // once the installer has a result. Zero here proves that no request was sent, and the registered
  // service below costs exactly one.
  EXPECT_EQ(api_.probes(), 0);
  register_unit();
  manager_.set_unit_state("inactive");
  status = app_services_test::run_app_task(runtime_, installer().check_service_status());
  EXPECT_EQ(status->to_json(), "{\"installed\":true,\"running\":false}");
  EXPECT_EQ(api_.probes(), 1);
}

TEST_F(InstallerFlowFixture, ProbeCounts204AsHealthyAnd503OrNoListenerAsNot) {
  manager_.set_unit_state("active");
  EXPECT_TRUE(app_services_test::run_app_task(runtime_, installer().is_daemon_healthy()));
  manager_.set_unit_state("inactive");
  EXPECT_FALSE(app_services_test::run_app_task(runtime_, installer().is_daemon_healthy()));
  // A port bound but never listened on refuses every connection.
  const int bound = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port stays zero, so the kernel picks a free one at bind and getsockname reads it back.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(bound, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  socklen_t length = sizeof address;
  ::getsockname(bound, reinterpret_cast<sockaddr*>(&address), &length);
  // The socket is kept open until the probe has ended, which keeps another process from being
  // given this port and answering on it.
  settings_.api_port = ntohs(address.sin_port);
  EXPECT_FALSE(app_services_test::run_app_task(runtime_, installer().is_daemon_healthy()));
  ::close(bound);
}

TEST_F(InstallerFlowFixture, WaitLoopAnnouncesItselfOnlyWithAHandleAndProbesAfterEachWait) {
  manager_.set_unit_state("active");
  auto ok = app_services_test::run_app_task(runtime_, installer().wait_for_daemon_healthy(&app_));
  EXPECT_TRUE(ok.has_value());
  EXPECT_EQ(events(), (std::vector<RecordedEvent>{{"service:health_check", "\"Waiting for service to become healthy\""}}));
  manager_.set_unit_state("inactive");
  // The successful wait above has already been counted, so the difference is taken. Three attempts
  // must give three probes, one after each wait.
  const int before = api_.probes();
  auto failed = app_services_test::run_app_task(runtime_, installer().wait_for_daemon_healthy(nullptr));
  EXPECT_EQ(failed.error(), "Service failed to become healthy within 10 seconds");
  EXPECT_EQ(api_.probes() - before, settings_.wait_attempts);
  // The count still being 1 shows that the second wait, given a null handle, emitted nothing.
  EXPECT_EQ(events().size(), 1u);
}

}  // namespace
