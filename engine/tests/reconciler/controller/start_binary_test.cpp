/*
 * Starts real services that run a test child and checks what the child reports, what the kernel
 * shows and what lands in the service's folder. The child's output passes through pipes to a
 * relay, a separate process that writes stdout.log and stderr.log, so the tests wait for lines or
 * for the relay's end before they judge the content. The child leads its own process group, and
 * the relay lives until the last process holding a pipe's write end is gone. The fixture spoils
 * the engine's own signal and descriptor state before the runtime starts, so inherited state would
 * show in the child.
 */
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "log/capture_sink.hpp"
#include "reconciler/controller/controller_fixture.hpp"

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace corvane::reconciler::controller {
namespace {

namespace fs = std::filesystem;
using testing::ControllerFixture;
using testing::is_alive;
using testing::live_processes_mentioning;
using testing::read_file;
using testing::wait_until;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Starts its runtime with SIGPIPE ignored, SIGUSR2 blocked and a descriptor open without
// close-on-exec, so a child that sees none of these got its own clean state.
class DirtyEngineState {
 protected:
  // Threads take over the signal mask of the thread that creates them, so the block must be in
  // place before the runtime starts its own. The ignored SIGPIPE holds for the whole process and
  // would survive an exec.
  DirtyEngineState() {
    ::signal(SIGPIPE, SIG_IGN);
    sigset_t blocked;
    ::sigemptyset(&blocked);
    ::sigaddset(&blocked, SIGUSR2);
    ::pthread_sigmask(SIG_BLOCK, &blocked, &previous_mask_);
    // Without O_CLOEXEC an exec keeps this descriptor open unless the launch closes it.
    leaked_fd_ = ::open("/dev/null", O_RDONLY);
  }
  ~DirtyEngineState() { ::close(leaked_fd_); }
  // Changes the calling thread alone; threads already running keep the blocked mask.
  void restore_mask() { ::pthread_sigmask(SIG_SETMASK, &previous_mask_, nullptr); }

  sigset_t previous_mask_;
  int leaked_fd_ = -1;
};

// The order of the bases matters: they are built from left to right, so the dirty state exists
// before the controller fixture and its runtime. The other way round, the threads would start with
// a clean mask and the checks would prove nothing.
class StartBinaryChild : public DirtyEngineState, public ControllerFixture {
 protected:
  // The runtime's threads exist now and carry the blocked mask; the test thread gets its own back.
  StartBinaryChild() { restore_mask(); }
};

TEST_F(StartBinaryChild, RunsInItsOwnGroupAndFolderWithACleanProcessState) {
  ::setenv("CORVANE_INHERITED", "from the engine", 1);
  // Arguments with a space, a quote and a backslash would come out split or changed if a shell
  // handled them on the way.
  manifest::Service service =
      binary_service("web", {"dump", "arg", "two words", "arg", "quote\"and\\slash", "forever"});
  // PATH replaces an entry the engine has, and the value "x=y" shows that only the first equals
  // sign separates name from value.
  service.config.as_binary()->env = {{"PATH", "/only/this"}, {"CORVANE_ADDED", "x=y"}};
  const fs::path extracted = unpack(service);

  auto started = start(service);
  ASSERT_TRUE(started) << started.error();
  const fs::path folder = service_dir("web");
  const auto dump = nlohmann::json::parse(wait_for_lines(folder / "stdout.log", 1));

  const std::string executable = (extracted / "bin" / "test_child").string();
  EXPECT_EQ(dump["argv"], nlohmann::json({executable, "dump", "arg", "two words", "arg", "quote\"and\\slash",
                                          "forever"}));
  EXPECT_EQ(dump["cwd"], folder.string());
  EXPECT_EQ(dump["pid"], *started->status.pid);
  // Equal ids mean the child leads its own group, which is what lets a signal to the negative pid
  // reach its members.
  EXPECT_EQ(dump["pgid"], dump["pid"]);
  // The descriptor opened by the fixture would appear here as a further number.
  EXPECT_EQ(dump["fds"], nlohmann::json({0, 1, 2}));
  EXPECT_EQ(dump["blocked"], nlohmann::json::array());
  EXPECT_EQ(dump["sigpipe"], "default");
  EXPECT_EQ(dump["stdin_eof"], true);
  // What the kernel says, glibc's own signals (32 and 33) included.
  EXPECT_EQ(dump["sig_ignored"], "0000000000000000");
  EXPECT_EQ(dump["sig_blocked"], "0000000000000000");

  // The engine's environment, whole, with the service's entries on top.
  std::set<std::string> expected_env;
  // The engine's own PATH is left out because the service's entry takes its place; the variable
  // set at the top of the test comes in through this loop.
  for (char** entry = environ; *entry; ++entry) {
    const std::string text = *entry;
    if (text.rfind("PATH=", 0) != 0) expected_env.insert(text);
  }
  expected_env.insert("PATH=/only/this");
  expected_env.insert("CORVANE_ADDED=x=y");
  const std::set<std::string> seen_env = dump["env"];
  EXPECT_EQ(seen_env, expected_env);

  // The record holds what was asked for, the environment without the inherited part.
  const auto record = nlohmann::json::parse(read_file(folder / "instance.json"));
  EXPECT_EQ(record["process"]["pid"], *started->status.pid);
  EXPECT_EQ(record["process"]["binary_path"], executable);
  EXPECT_EQ(record["process"]["env"], nlohmann::json({{"CORVANE_ADDED", "x=y"}, {"PATH", "/only/this"}}));
  ::unsetenv("CORVANE_INHERITED");
}

TEST_F(StartBinaryChild, TheGroupSignalReachesMembersAndNoZombieIsLeft) {
  const manifest::Service service = binary_service("web", {"fork-member", "forever"});
  unpack(service);
  auto started = start(service);
  ASSERT_TRUE(started) << started.error();
  const pid_t leader = static_cast<pid_t>(*started->status.pid);
  const std::string text = wait_for_lines(service_dir("web") / "stdout.log", 1);
  // The child's line gives the member's pid after its first space.
  const pid_t member = std::stoi(text.substr(text.find(' ') + 1));
  EXPECT_EQ(::getpgid(member), leader);

  // A negative pid addresses the whole process group, so the member is signalled without being
  // named.
  ASSERT_EQ(::kill(-leader, SIGTERM), 0);
  // The waiter reaps the leader: its /proc entry goes, it does not stay a zombie.
  EXPECT_TRUE(wait_until([&] { return testing::process_state(leader) == 0; }));
  EXPECT_TRUE(wait_until([&] { return !is_alive(member); }));
  // Both writers are gone, so the relay has ended too.
  EXPECT_TRUE(wait_until([&] { return live_processes_mentioning(service_dir("web").string()).empty(); }));
}

TEST_F(StartBinaryChild, TheRelayEndsOnlyWhenTheLastWriterHasClosed) {
  // The leader exits at once, while the member it forked lives on with the same output pipe.
  const manifest::Service service = binary_service("web", {"fork-member", "text", "leader done\n", "exit", "0"});
  unpack(service);
  auto started = start(service);
  ASSERT_TRUE(started) << started.error();
  const pid_t leader = static_cast<pid_t>(*started->status.pid);
  const fs::path log = service_dir("web") / "stdout.log";
  const std::string text = wait_for_lines(log, 2);
  EXPECT_TRUE(wait_until([&] { return testing::process_state(leader) == 0; }));

  // The member still holds the pipe: the relay keeps reading.
  const std::string relay_mark = log.string();
  ASSERT_EQ(live_processes_mentioning(relay_mark).size(), 1u);
  const pid_t member = std::stoi(text.substr(text.find(' ') + 1));
  ASSERT_TRUE(is_alive(member));
  ::kill(member, SIGKILL);
  // Killing the member closes the last write end; the relay then reads the end of the stream and
  // finishes.
  EXPECT_TRUE(wait_until([&] { return live_processes_mentioning(relay_mark).empty(); }));
  EXPECT_EQ(read_file(log), text);
}

TEST_F(StartBinaryChild, OutputReachesTheLogsLineByLineStreamByStream) {
  // Covers three kinds of line: "\r\n" is stored as "\n", bytes that are not UTF-8 pass unchanged,
  // and a last line without a newline gets one.
  const manifest::Service service =
      binary_service("web", {"text", "a\r\nb\n", "err-text", "oops\n", "invalid-utf8", "text", "unended"});
  unpack(service);
  auto started = start(service);
  ASSERT_TRUE(started) << started.error();
  const fs::path folder = service_dir("web");
  // Nothing keeps this child running, so its pipes close and the relay ends. Reading the logs
  // sooner could miss the last lines.
  EXPECT_TRUE(wait_until([&] { return live_processes_mentioning(folder.string()).empty(); }));
  EXPECT_EQ(read_file(folder / "stdout.log"), "a\nb\nbefore\n\xff\xfe\xc3 not utf-8\nafter\nunended\n");
  EXPECT_EQ(read_file(folder / "stderr.log"), "oops\n");
}

TEST_F(StartBinaryChild, AFloodIntoAFullDiskNeverStopsTheChild) {
  // The text on stderr comes after 200000 lines of 100 bytes, far more than a pipe holds, so it
  // appears only if the relay goes on reading when its writes fail.
  const manifest::Service service = binary_service(
      "web", {"invalid-utf8", "lines", "200000", "100", "err-text", "all written\n", "forever"});
  unpack(service);
  fs::create_directories(service_dir("web"));
  // Must be in place before the start, so that the relay opens the full device as its log.
  fs::create_symlink("/dev/full", service_dir("web") / "stdout.log");
  auto started = start(service);
  ASSERT_TRUE(started) << started.error();
  // 20 MB into a file that takes nothing: the child only gets to its last line while its output is
  // drained, and it is neither blocked nor killed by SIGPIPE.
  EXPECT_EQ(wait_for_lines(service_dir("web") / "stderr.log", 1), "all written\n");
  EXPECT_TRUE(is_alive(static_cast<pid_t>(*started->status.pid)));
}

TEST_F(StartBinaryChild, ARestartedServiceAppendsToItsLogs) {
  const manifest::Service service = binary_service("web", {"text", "second\n"});
  unpack(service);
  fs::create_directories(service_dir("web"));
  { std::ofstream(service_dir("web") / "stdout.log") << "first\n"; }
  auto started = start(service);
  ASSERT_TRUE(started) << started.error();
  // The line from before the start is still first, so the log was opened for appending and not
  // emptied.
  EXPECT_EQ(wait_for_lines(service_dir("web") / "stdout.log", 2), "first\nsecond\n");
}

TEST_F(StartBinaryChild, LogsTheCommandWithoutTheEnvironmentThenThePid) {
  log::CaptureSink capture;
  manifest::Service service = binary_service("web", {"arg", "two words"});
  service.config.as_binary()->env = {{"SECRET", "hunter2"}};
  const fs::path extracted = unpack(service);
  auto started = start(service);
  ASSERT_TRUE(started) << started.error();
  const std::string executable = (extracted / "bin" / "test_child").string();
  std::vector<std::string> lines;
  for (const std::string& message : capture.messages()) {
    // Looks at all captured messages, before the filter below picks out the ones whose order is
    // compared.
    if (message.find("hunter2") != std::string::npos) ADD_FAILURE() << "the log shows the environment: " << message;
    // Keeps only these four kinds of message, so others logged in between do not upset the exact
    // comparison.
    if (message.rfind("Starting service", 0) == 0 || message.rfind("Spawning", 0) == 0 ||
        message.rfind("Started binary", 0) == 0 || message.rfind("Service 'web' started", 0) == 0) {
      lines.push_back(message);
    }
  }
  EXPECT_THAT(lines, ElementsAre("Starting service: web",
                                 "Spawning process: \"" + service_dir("web").string() + "\" \"" + executable +
                                     "\" \"arg\" \"two words\"",
                                 "Started binary service 'web' with PID " + std::to_string(*started->status.pid),
                                 "Service 'web' started successfully"));
}

TEST_F(StartBinaryChild, AnExecutableWithoutExecuteBitsGainsThem) {
  const manifest::Service service = binary_service("web", {"exit", "0"});
  const fs::path extracted = unpack(service);
  // Takes the execute bits away after unpacking, so the start itself has to put them back before
  // it can launch the file.
  fs::permissions(extracted / "bin" / "test_child", fs::perms(0644), fs::perm_options::replace);
  auto started = start(service);
  ASSERT_TRUE(started) << started.error();
  // 0644 becomes 0755: execute is added for owner, group and others, and the remaining bits stay.
  EXPECT_EQ(fs::status(extracted / "bin" / "test_child").permissions(), fs::perms(0755));
}

}  // namespace
}  // namespace corvane::reconciler::controller
