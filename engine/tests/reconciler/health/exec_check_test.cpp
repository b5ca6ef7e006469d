/*
 * Runs real commands through the exec health check and compares the returned reasons and the
 * captured log events with fixed texts. What a returned status cannot show, such as whether a
 * killed process is really gone, is observed from outside: scripts write their pids or signal
 * state into a temporary folder, and the tests read those files back and look the pids up under
 * /proc. Process states are polled, not read once, since the end of a process may become visible
 * only after the check has returned. The fixture is new for each test, so event counts start at
 * zero there but add up over the checks within one test.
 */
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <thread>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "reconciler/health/health_fixture.hpp"
#include "support/temp_dir.hpp"
#include "support/wait_until.hpp"
#include "base/unique_fd.hpp"
#include "runtime/spawn.hpp"

extern char** environ;

namespace corvane::reconciler::health {
namespace {

using namespace std::chrono_literals;
using testing::events_named;
using testing::HealthFixture;
using testing::reason_of;

// 'Z' for a zombie, 0 once the process is gone.
char process_state(pid_t pid) {
  base::UniqueFd stat(::open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC));
  if (!stat) return 0;
  char buffer[1024];
  const ssize_t got = ::read(stat.get(), buffer, sizeof buffer);
  // A process reaped between the open and this read makes the read fail, which also counts as
  // gone.
  if (got <= 0) return 0;
  const std::string text(buffer, static_cast<std::size_t>(got));
  // The command name stands in parentheses and may hold blanks or parentheses itself, so only the
  // last ')' ends it reliably. In "42 (a) b) S 1" that is index 8, and the state letter is at
  // index 10.
  const auto close = text.rfind(')');
  return close == std::string::npos || close + 2 >= text.size() ? 0 : text[close + 2];
}

// Gives 0 while the file is missing or still empty, because a failed extraction leaves no pid.
// Callers must therefore test for a value above 0 before using it.
pid_t read_pid(const std::filesystem::path& file) {
  std::ifstream in(file);
  pid_t pid = 0;
  in >> pid;
  return pid;
}

class ExecCheck : public HealthFixture {
 protected:
  // Blocks the test thread until the check's coroutine has finished. The default limit is the
  // suite's patience, so only tests that pass a limit of their own are meant to see a time-out.
  HealthStatus exec(std::vector<std::string> command, int expected = 0,
                    std::chrono::nanoseconds timeout = corvane::testing::patience) {
    return run(checker.check_exec(std::move(command), expected, timeout));
  }
  static bool eventually(std::function<bool()> condition) { return corvane::testing::wait_until(std::move(condition)); }
};

TEST_F(ExecCheck, JudgesTheExitCode) {
  corvane::testing::TempDir folder;
  struct Case {
    std::vector<std::string> command;
    int expected;
    std::string reason;
  };
  // A command ended by a signal has no exit code and is reported as -1. That is distinct from
  // "exit 255", which stays 255, so expecting -1 accepts death by SIGTERM while expecting 0
  // refuses death by SIGKILL.
  const Case cases[] = {
      {{"sh", "-c", "exit 3"}, 3, "<healthy>"},
      {{"sh", "-c", "exit 3"}, 0, "Command exited with code 3 (expected 0)"},
      {{"sh", "-c", "exit 255"}, 255, "<healthy>"},
      {{"sh", "-c", "kill -TERM $$"}, -1, "<healthy>"},
      {{"sh", "-c", "kill -KILL $$"}, 0, "Command exited with code -1 (expected 0)"},
      {{"sh", "-c", "echo out; echo err >&2; exit 0"}, 0, "<healthy>"},
      // One element is one program name, blanks and all: no shell splits it.
      {{"/bin/echo hi"}, 0, "Command failed: No such file or directory (os error 2)"},
      {{"no-such-program-anywhere"}, 0, "Command failed: No such file or directory (os error 2)"},
      {{folder.path().string()}, 0, "Command failed: Permission denied (os error 13)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command.back());
    EXPECT_EQ(reason_of(exec(c.command, c.expected)), c.reason);
  }
}

// The engine ignores SIGPIPE and glibc keeps its own signals (32, 33) ignored in whatever
// posix_spawn starts; the check's command must see neither.
TEST_F(ExecCheck, TheCommandStartsWithDefaultSignalsAndAnEmptyMask) {
  ::signal(SIGPIPE, SIG_IGN);
  corvane::testing::TempDir folder;
  const std::string seen = (folder.path() / "status").string();
  // The first grep reads its own status, having inherited the shell's ignored signals and mask.
  // The second counts the lines whose mask is all zeros, and the script exits with 0 only if both
  // are. An inherited ignored SIGPIPE (signal 13) would show as 0000000000001000, bring the count
  // to 1 and make the check unhealthy.
  const HealthStatus status =
      exec({"sh", "-c", "grep -E '^Sig(Ign|Blk):' /proc/self/status > " + seen +
                            " && [ \"$(grep -c ':\t0000000000000000$' " + seen + ")\" = 2 ]"});
  // Read back only to show the actual masks when the expectation fails.
  std::ifstream in(seen);
  const std::string lines((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(reason_of(status), "<healthy>") << lines;
}

TEST_F(ExecCheck, EventsNameTheCommandAndCodes) {
  // The expected 4 differs from the actual 3 and from the default 0, so swapped or defaulted
  // fields in the event would be noticed.
  exec({"sh", "-c", "exit 3"}, 4);
  auto performing = events_named(capture, "Performing exec health check");
  ASSERT_EQ(performing.size(), 1u);
  EXPECT_EQ(performing[0].field("program"), "sh");
  // The arguments are listed without the program here, while the failure event below gives the
  // whole command as one list.
  EXPECT_EQ(performing[0].field("args"), R"(["-c", "exit 3"])");
  auto failed = events_named(capture, "Exec health check failed: unexpected exit code");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].level, log::Level::Warn);
  EXPECT_EQ(failed[0].field("command"), R"(["sh", "-c", "exit 3"])");
  EXPECT_EQ(failed[0].field("expected"), "4");
  EXPECT_EQ(failed[0].field("actual"), "3");
  // check_exec is given a command and no instance, so there is no service name to log.
  EXPECT_EQ(failed[0].field("service"), std::nullopt);

  exec({"true"});
  auto passed = events_named(capture, "Exec health check passed");
  ASSERT_EQ(passed.size(), 1u);
  EXPECT_EQ(passed[0].level, log::Level::Info);
  EXPECT_EQ(passed[0].field("exit_code"), "0");

  exec({"/nonexistent/program"});
  auto error = events_named(capture, "Exec health check failed: command error");
  ASSERT_EQ(error.size(), 1u);
  EXPECT_EQ(error[0].level, log::Level::Error);
  EXPECT_EQ(error[0].field("error"), "No such file or directory (os error 2)");
}

TEST_F(ExecCheck, EmptyCommandStartsNothing) {
  EXPECT_EQ(reason_of(exec({})), "No command configured");
  // The warning is the sole event: the check returns before it announces that it is performing
  // anything.
  ASSERT_EQ(capture.events().size(), 1u);
  EXPECT_EQ(capture.events()[0].level, log::Level::Warn);
  EXPECT_EQ(capture.events()[0].message, "Empty command provided for exec health check");
}

TEST_F(ExecCheck, TimedOutCommandIsKilledWithItsGroupAndReaped) {
  corvane::testing::TempDir folder;
  const auto leader_file = folder.path() / "leader";
  const auto member_file = folder.path() / "member";
  // The shell starts a background child and then waits for it, so both are alive when the limit
  // strikes. Killing the shell alone would leave the sleep running; it ends early only if the
  // signal reaches the whole group.
  const std::string script = "echo $$ > " + leader_file.string() + "; sleep 300 & echo $! > " + member_file.string() +
                             "; wait";
  // The script writes its pid files within milliseconds of its start; the limit leaves it ample time.
  EXPECT_EQ(reason_of(exec({"sh", "-c", script}, 0, 1s)), "Command timed out");
  auto timed_out = events_named(capture, "Exec health check timed out");
  ASSERT_EQ(timed_out.size(), 1u);
  EXPECT_EQ(timed_out[0].field("timeout_ms"), "1000");

  const pid_t leader = read_pid(leader_file);
  const pid_t member = read_pid(member_file);
  // Without these two guards a script that never wrote its files would go unnoticed: the pid would
  // be 0, /proc/0 does not exist, and process_state would report the process as gone.
  ASSERT_GT(leader, 0);
  ASSERT_GT(member, 0);
  // Reaped, not left a zombie: the pid is gone altogether.
  EXPECT_TRUE(eventually([&] { return process_state(leader) == 0; }));
  // The member was the shell's child; once killed it belongs to whoever adopts orphans.
  EXPECT_TRUE(eventually([&] {
    // A zombie counts as killed too, since reaping the orphan is up to the process that adopted it
    // and not to the check.
    const char state = process_state(member);
    return state == 0 || state == 'Z';
  }));
}

TEST_F(ExecCheck, LimitTooLargeForTheClockMeansNoLimit) {
  // The largest duration is about 292 years in nanoseconds. Added to a current clock reading in
  // the same 64-bit unit it would overflow, and a deadline wrapped into the past would time the
  // command out at once.
  EXPECT_EQ(reason_of(exec({"sh", "-c", "exit 0"}, 0, std::chrono::nanoseconds::max())), "<healthy>");
}

TEST_F(ExecCheck, NeverTakesTheExitStatusOfAnotherChild) {
  // Another child of the engine that has ended and waits, as a zombie, for its owner to reap it.
  pid_t other = -1;
  // posix_spawnp takes pointers to non-const char, hence the casts. The list must end with a null
  // pointer.
  char* argv[] = {const_cast<char*>("sh"), const_cast<char*>("-c"), const_cast<char*>("exit 7"), nullptr};
  ASSERT_EQ(::posix_spawnp(&other, "sh", nullptr, nullptr, argv, environ), 0);
  // The child must already be a zombie before the checks start; otherwise a check that waits for
  // just any child might not come across it, and the test would prove nothing.
  ASSERT_TRUE(eventually([&] { return process_state(other) == 'Z'; }));

  std::vector<std::future<HealthStatus>> checks;
  for (int i = 0; i < 8; ++i) {
    // Each check gets its own strand, so the eight can overlap on the runtime's two I/O threads. A
    // check that picked up the other child's status would report code 7 where 5 is expected.
    checks.push_back(boost::asio::co_spawn(boost::asio::make_strand(runtime.executor()),
                                           checker.check_exec({"sh", "-c", "exit 5"}, 5, corvane::testing::patience), boost::asio::use_future));
  }
  for (auto& check : checks) EXPECT_EQ(reason_of(check.get()), "<healthy>");

  int status = 0;
  // Had a check already reaped this child, waitpid would return -1 here instead of the pid.
  ASSERT_EQ(::waitpid(other, &status, 0), other) << "the exec checks must not reap it";
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 7);
}

TEST_F(ExecCheck, AbandonedCheckStillKillsAndReapsItsCommand) {
  corvane::testing::TempDir folder;
  const auto leader_file = folder.path() / "leader";
  // With exec the sleep replaces the shell and keeps its pid, so the recorded pid is that of the
  // long-running process itself.
  const std::string script = "echo $$ > " + leader_file.string() + "; exec sleep 300";
  auto check = runtime::spawn(runtime.executor(), checker.check_exec({"sh", "-c", script}, 0, 300s), "check");
  // Cancelling before the command runs would leave nothing to kill, so the test first waits for
  // the pid to appear in the file.
  ASSERT_TRUE(eventually([&] { return read_pid(leader_file) > 0; }));
  const pid_t leader = read_pid(leader_file);
  check.cancel();
  // The task being done and the process being gone are awaited separately, as one need not
  // coincide with the other.
  ASSERT_TRUE(eventually([&] { return check.done(); }));
  EXPECT_TRUE(eventually([&] { return process_state(leader) == 0; }));
  // Shows that the cancellation ended the command and not the 300 s limit.
  EXPECT_EQ(events_named(capture, "Exec health check timed out").size(), 0u);
}

}  // namespace
}  // namespace corvane::reconciler::health
