/*
 * Takes the ending of a process group through its phases: SIGTERM, probes with signal 0 during the
 * grace, one last probe, SIGKILL, and probes until the group is gone. FakeKill answers from a
 * script and records the calls, so those cases run in rounds of 1 ms; others end real children
 * with send_kill in rounds of 50 ms. Where a probe cannot tell a zombie from a live process, a
 * ProcFixture supplies the states. The number of grace rounds and the choice between a group and a
 * single process are tested by themselves.
 */
#include "reconciler/controller/process_termination.hpp"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <mutex>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "log/capture_sink.hpp"
#include "proc/child_group.hpp"
#include "proc/proc_fixture.hpp"
#include "runtime/run_with_deadline.hpp"

namespace corvane::reconciler::controller {
namespace {

using corvane::testing::ChildGroup;
using corvane::testing::ProcFixture;
using log::Level;
using runtime::testing::run_with_deadline;
using namespace std::chrono_literals;
using ::testing::ElementsAre;

// One recorded call. A negative target names a process group, and signal 0 is a probe that only
// asks whether the target exists.
struct Signal {
  pid_t target;
  int signal;
  friend bool operator==(const Signal&, const Signal&) = default;
};

// Stands in for kill(2): records every call and answers what the scenario says.
class FakeKill {
 public:
  // Answers for SIGTERM, for probes before SIGKILL, for SIGKILL and for probes after it.
  struct Script {
    // Each answer is 0 for success or the errno value itself, not -1 with errno set. The defaults
    // describe a group that ignores SIGTERM and is gone after SIGKILL.
    int term = 0;
    int probe_before_kill = 0;
    int kill = 0;
    int probe_after_kill = ESRCH;
  };
  explicit FakeKill(Script script) : script_(script) {}

  // The returned function keeps a pointer to this object, which must therefore outlive every use
  // of it. The lock is there because the calls may come from a thread of the runtime.
  SignalSender sender() {
    return [this](pid_t target, int signal) {
      std::lock_guard lock(mutex_);
      calls_.push_back({target, signal});
      if (signal == SIGTERM) return script_.term;
      if (signal == SIGKILL) {
        // Set even if the script refuses the SIGKILL, so that later probes get the answer meant
        // for that phase.
        killed_ = true;
        return script_.kill;
      }
      return killed_ ? script_.probe_after_kill : script_.probe_before_kill;
    };
  }
  std::vector<Signal> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  // Counts up to the first SIGKILL, or all probes if none was sent.
  std::size_t probes_before_kill() const {
    std::size_t probes = 0;
    for (const Signal& call : calls()) {
      if (call.signal == SIGKILL) break;
      if (call.signal == 0) ++probes;
    }
    return probes;
  }

 private:
  Script script_;
  mutable std::mutex mutex_;
  std::vector<Signal> calls_;
  bool killed_ = false;
};

// Also a switch: terminate() compares its round with this value to tell real processes from fakes.
constexpr auto real_round = 50ms;

class Termination : public ::testing::Test {
 protected:
  // Fakes answer at once; real processes get rounds long enough for a loaded machine to let them
  // die and be reaped within the phase.
  Result<void> terminate(std::uint32_t pid, std::chrono::nanoseconds timeout, SignalSender sender,
                         proc::ProcessTable processes = proc::ProcessTable(),
                         std::chrono::nanoseconds round = 1ms) {
    TerminationSettings settings{.grace_iteration = round, .kill_iteration = round, .send_signal = std::move(sender)};
    // A killed child on a busy machine may take long to end: for real processes the wait is a deadline.
    if (round == real_round) settings.kill_iterations = static_cast<std::uint32_t>(corvane::testing::patience / round);
    // Stays a failure if the coroutine does not get to its end, so a missed deadline cannot look
    // like a successful termination.
    Result<void> result = fail(CorvaneError::state("not run"));
    EXPECT_TRUE(run_with_deadline(runtime_, [&]() -> boost::asio::awaitable<void> {
      result = co_await terminate_process_group("api", pid, timeout, settings, processes);
    }()));
    return result;
  }

  // For real processes the message ends in an iteration number that varies from run to run, so
  // only the beginning is compared.
  bool logged_starting_with(Level level, std::string_view prefix) const {
    for (const auto& event : capture_.events()) {
      if (event.level == level && event.message.starts_with(prefix)) return true;
    }
    return false;
  }

  log::CaptureSink capture_;
  runtime::Runtime runtime_;
};

// Whole milliseconds divided by 500, rounded down, and at least 1: 1499ms gives 2, 500ms and 999us
// gives 1, and 0ms, 999ms and a negative timeout give 1 as well.
TEST(GraceIterations, HalfSecondsOfTheTimeoutAndAtLeastOne) {
  struct Case {
    std::chrono::nanoseconds timeout;
    std::uint32_t iterations;
  };
  for (const Case& c : {Case{0ms, 1}, Case{999ms, 1}, Case{1s, 2}, Case{5s, 10}, Case{30s, 60}, Case{1499ms, 2},
                        Case{500ms + 999us, 1}, Case{-1s, 1}}) {
    EXPECT_EQ(grace_iterations(c.timeout), c.iterations) << c.timeout.count();
  }
}

TEST_F(Termination, ProbesTheGroupOncePerGraceIterationAndOnceMoreBeforeSigkill) {
  struct Case {
    std::chrono::nanoseconds timeout;
    const char* shown;
  };
  for (const Case& c : {Case{0ms, "0ns"}, Case{999ms, "999ms"}, Case{1s, "1s"}, Case{5s, "5s"}, Case{30s, "30s"}}) {
    SCOPED_TRACE(c.shown);
    capture_.clear();
    FakeKill kill({});
    ASSERT_TRUE(terminate(4321, c.timeout, kill.sender()));
    // A timeout of 5s means 10 grace rounds with a probe each and one more probe before SIGKILL,
    // 11 in all. Even 0s gives 2, because there is at least one round.
    EXPECT_EQ(kill.probes_before_kill(), grace_iterations(c.timeout) + 1);
    // Every call goes to the group, never to the leader alone.
    for (const Signal& call : kill.calls()) EXPECT_EQ(call.target, -4321);
    EXPECT_EQ(kill.calls().front(), (Signal{-4321, SIGTERM}));
    EXPECT_TRUE(capture_.contains(
        Level::Info, fmt::format("Stopping service 'api' (PID 4321, PGID 4321) with timeout {}", c.shown)));
    EXPECT_TRUE(capture_.contains(Level::Warn, "Process group 4321 did not terminate gracefully, sending SIGKILL"));
    // The script answers ESRCH to the first probe after SIGKILL, hence iteration 1.
    EXPECT_TRUE(capture_.contains(Level::Debug, "Process 4321 confirmed dead and reaped after SIGKILL (iteration 1)"));
  }
}

TEST_F(Termination, AGroupAlreadyGoneOrGoneWithinTheGraceEndsWithoutSigkill) {
  // ESRCH for the SIGTERM means that no such group exists, so neither a probe nor a SIGKILL may
  // follow.
  FakeKill gone({.term = ESRCH});
  ASSERT_TRUE(terminate(4321, 5s, gone.sender()));
  EXPECT_THAT(gone.calls(), ElementsAre(Signal{-4321, SIGTERM}));
  EXPECT_TRUE(capture_.contains(Level::Debug, "Process group 4321 already dead"));

  // The SIGTERM is accepted and the first probe finds the group gone, which ends the grace early,
  // after one of its ten rounds.
  FakeKill graceful({.probe_before_kill = ESRCH});
  ASSERT_TRUE(terminate(4321, 5s, graceful.sender()));
  EXPECT_THAT(graceful.calls(), ElementsAre(Signal{-4321, SIGTERM}, Signal{-4321, 0}));
  EXPECT_TRUE(capture_.contains(Level::Debug, "Sent SIGTERM to process group 4321"));
  EXPECT_TRUE(capture_.contains(Level::Debug, "Process group 4321 terminated gracefully after 1 iterations"));
}

TEST_F(Termination, AGroupOfAnotherUserIsLeftAfterItsGraceWithoutSigkill) {
  // EPERM means that the group exists but may not be signalled. The grace is still waited out,
  // then the stop gives up without a SIGKILL and without an error.
  FakeKill foreign({.term = EPERM, .probe_before_kill = EPERM});
  ASSERT_TRUE(terminate(4321, 1s, foreign.sender()));
  // 1s makes two grace rounds, and the probe after them is the third.
  EXPECT_EQ(foreign.probes_before_kill(), 3u);
  for (const Signal& call : foreign.calls()) EXPECT_NE(call.signal, SIGKILL);
  EXPECT_TRUE(capture_.contains(Level::Warn, "Failed to send SIGTERM to process group 4321: EPERM: Operation not permitted"));
}

TEST_F(Termination, AGroupThatOutlivesSigkillIsTheServiceControlError) {
  ProcFixture proc;
  proc.process(4321, 'D', 1, 4321, 1);
  // The SIGKILL is refused and each later probe still finds the group. The refusal alone does not
  // end the wait: all the rounds after it are used before the error is returned.
  FakeKill stuck({.kill = EPERM, .probe_after_kill = 0});
  const auto result = terminate(4321, 0s, stuck.sender(), proc::ProcessTable(proc.root(), 100));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().to_string(),
            "Service control error: Process 4321 failed to die after SIGKILL (10s timeout). Process may be in "
            "zombie/uninterruptible state.");
  // One SIGTERM, two probes for the single grace round of 0s, one SIGKILL and 20 probes after it:
  // 24 calls. The 10 seconds in the messages are a fixed text; here the rounds last 1 ms.
  EXPECT_EQ(stuck.calls().size(), 1u + 2u + 1u + 20u);
  EXPECT_TRUE(capture_.contains(Level::Warn, "Failed to SIGKILL process group 4321: EPERM: Operation not permitted"));
  EXPECT_TRUE(capture_.contains(
      Level::Warn, "Process 4321 survived SIGKILL after 10 seconds - may be in zombie/uninterruptible state"));
}

TEST_F(Termination, AGroupOfZombiesCountsAsDeadButOneLiveMemberDoesNot) {
  ProcFixture proc;
  proc.process(4321, 'Z', 1, 4321, 1);
  proc.process(4400, 'Z', 1, 4321, 1);
  proc.process(4500, 'S', 1, 4500, 1);  // another group
  // Signal 0 succeeds for zombies too, so these probes alone would say that the group is alive.
  // The process table has to show that each member of group 4321 is in state 'Z'; the live process
  // 4500 must not count, as it is in another group.
  FakeKill zombies({.probe_after_kill = 0});
  ASSERT_TRUE(terminate(4321, 0s, zombies.sender(), proc::ProcessTable(proc.root(), 100)));
  EXPECT_TRUE(capture_.contains(Level::Debug,
                                "Process 4321 is zombie (waiting to be reaped) - considered dead (iteration 1)"));

  // The leader is still a zombie and the probes answer as before; this one sleeping member is
  // enough to turn the result into a failure.
  proc.process(4401, 'S', 4321, 4321, 1);
  FakeKill one_alive({.probe_after_kill = 0});
  EXPECT_FALSE(terminate(4321, 0s, one_alive.sender(), proc::ProcessTable(proc.root(), 100)));
}

TEST_F(Termination, IdsThatAreNoServiceGroupAreNeverSignalled) {
  // Kept in 64 bits so that pids and 32-bit limits fit one list; the cast below narrows them back
  // without loss. The check sits in the termination itself, so it also holds for a caller that did
  // not examine the pid.
  for (const std::uint64_t pid : {std::uint64_t{0}, std::uint64_t{1}, static_cast<std::uint64_t>(::getpid()),
                                  static_cast<std::uint64_t>(::getpgrp()), std::uint64_t{1} << 31,
                                  std::uint64_t{std::numeric_limits<std::uint32_t>::max()}}) {
    SCOPED_TRACE(pid);
    FakeKill kill({});
    EXPECT_TRUE(terminate(static_cast<std::uint32_t>(pid), 0s, kill.sender()));
    EXPECT_TRUE(kill.calls().empty());
    EXPECT_TRUE(capture_.contains(
        Level::Warn, fmt::format("Process group {} is not a service's process group; nothing is signalled", pid)));
  }
}

TEST_F(Termination, AChildThatIgnoresSigtermIsKilledAfterItsGrace) {
  ChildGroup child("trap '' TERM; echo ready >&3; exec 3>&-; exec sleep 30");
  child.wait_ready();
  // 1s makes two rounds, which at 50 ms each is a grace of about 100 ms before the SIGKILL.
  ASSERT_TRUE(terminate(child.pid(), 1s, send_kill, proc::ProcessTable(), real_round));
  EXPECT_TRUE(corvane::testing::ended(child.pid()));
  EXPECT_TRUE(capture_.contains(
      Level::Warn, fmt::format("Process group {} did not terminate gracefully, sending SIGKILL", child.pid())));
}

TEST_F(Termination, AMemberThatIgnoresSigtermAfterItsLeaderExitedIsKilledToo) {
  // The outer shell leads the group, has no trap and dies from SIGTERM, while the inner one
  // ignores it and becomes the sleep. The termination must go by the group: if it looked only at
  // the leader, it would stop too early and leave the member running.
  ChildGroup child(
      "sh -c \"trap '' TERM; echo member >&3; exec 3>&-; exec sleep 30\" & echo $! >&3; exec 3>&-; wait");
  pid_t member = 0;
  // The member and the leader write to the same pipe, so "member" and the line with the pid can
  // come in either order.
  for (int line = 0; line < 2; ++line) {
    const auto text = child.read_line();
    ASSERT_TRUE(text);
    if (*text != "member") member = std::stoi(*text);
  }
  ASSERT_GT(member, 0);
  ASSERT_TRUE(terminate(child.pid(), 1s, send_kill, proc::ProcessTable(), real_round));
  EXPECT_TRUE(child.leader_reaped() || corvane::testing::ended(child.pid()));
  EXPECT_TRUE(corvane::testing::ended(member));
  EXPECT_TRUE(capture_.contains(
      Level::Warn, fmt::format("Process group {} did not terminate gracefully, sending SIGKILL", child.pid())));
}

TEST_F(Termination, AReapedChildEndsTheGraceAndAnUnreapedOneIsAZombie) {
  {
    ChildGroup child("echo ready >&3; exec 3>&-; exec sleep 30");
    child.wait_ready();
    // Half-second iterations of 20 minutes are 2400 rounds of 50 ms: a grace of `patience`.
    ASSERT_TRUE(terminate(child.pid(), 20min, send_kill, proc::ProcessTable(), real_round));
    // The leader is reaped as soon as it ends. The group then has no process left, and a probe
    // during the grace finds it gone.
    EXPECT_TRUE(logged_starting_with(Level::Debug, fmt::format("Process group {} terminated gracefully after", child.pid())));
  }
  // Nobody reaps this leader, so it stays a zombie and every probe still succeeds. The short grace
  // runs out, and only the process table can show that the child is dead.
  ChildGroup unreaped("echo ready >&3; exec 3>&-; exec sleep 30", {.reap_leader = false});
  unreaped.wait_ready();
  ASSERT_TRUE(terminate(unreaped.pid(), 0s, send_kill, proc::ProcessTable(), real_round));
  EXPECT_TRUE(logged_starting_with(
      Level::Debug, fmt::format("Process {} is zombie (waiting to be reaped) - considered dead", unreaped.pid())));
  // Still a zombie afterwards: the termination looks at the state but does not reap the child.
  EXPECT_EQ(proc::ProcessTable().stat(unreaped.pid())->state, 'Z');
}

}  // namespace
}  // namespace corvane::reconciler::controller

namespace corvane::reconciler::controller {
namespace {

// Which group a stop signals is read from the process table: a port's holder need not lead one.
TEST(TerminationTarget, FollowsTheGroupTheTableShows) {
  ProcFixture proc;
  proc.process(500, 'S', 1, 500, 10);    // leads its group
  proc.process(510, 'S', 500, 500, 11);  // a member of a live leader's group
  proc.process(520, 'S', 1, 600, 12);    // a daemon: its group's leader (600) has exited
  proc.process(700, 'S', 1, 700, 13);    // a leader that is not the service's
  proc.process(710, 'S', 700, 700, 14);
  proc.process(800, 'Z', 1, 800, 15);    // a leader that is only a zombie
  proc.process(810, 'S', 1, 800, 16);
  const proc::ProcessTable table(proc.root(), 100);
  // Called with the pid of a group's leader, it says whether that process belongs to the service.
  // Only 700 is refused.
  const auto ours = [](pid_t leader) { return leader != 700; };

  struct Case {
    std::uint32_t pid;
    TerminationTarget expected;
  };
  // The whole group is the target if its leader is alive and accepted by `ours`, as for 500 and
  // its member 510. Otherwise only the process itself is: 520 has no leader in the table, the
  // leader of 710 is refused, and that of 810 is a zombie. The pgid is reported in either case.
  const Case cases[] = {
      {500, {500, 500, true}},
      {510, {510, 500, true}},
      {520, {520, 600, false}},
      {710, {710, 700, false}},
      {810, {810, 800, false}},
      {900, {900, 900, true}},  // gone: its id still names a group whose members may live on
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pid);
    const TerminationTarget target = termination_target(table, c.pid, ours);
    EXPECT_EQ(target.pid, c.expected.pid);
    EXPECT_EQ(target.pgid, c.expected.pgid);
    EXPECT_EQ(target.whole_group, c.expected.whole_group);
  }
}

}  // namespace
}  // namespace corvane::reconciler::controller
