/*
 * Checks the stat line parser, the process table built on it, and the comparison of a process with
 * a recorded start time. Most tests fill a `ProcFixture` and give its root and 100 ticks per
 * second to a `ProcessTable`; the others use the real /proc with this process or a fresh child.
 * The table reads its files when asked, so a test can rewrite one after building the table and see
 * the answer change.
 */
#include "proc/process_table.hpp"

#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "proc/child_group.hpp"
#include "proc/proc_fixture.hpp"
#include "proc/process_identity.hpp"
#include "proc/process_stat.hpp"

namespace corvane::proc {

using base::UtcTime;
namespace {

using corvane::testing::ProcFixture;
using namespace std::chrono_literals;
using ::testing::ElementsAre;

// The name itself holds spaces and a closing parenthesis, so the fields after it can only be
// counted from the last one. The start time, 987654, is the 22nd field.
TEST(ProcessStat, ReadsTheFieldsAroundANameWithSpacesAndParentheses) {
  const auto stat = parse_process_stat(
      "4242 (my (odd) name) Z 17 4242 4242 0 -1 4194560 91 0 0 0 0 0 0 0 20 0 1 0 987654 0 0 18446744073709551615\n");
  ASSERT_TRUE(stat);
  EXPECT_EQ(*stat, (ProcessStat{4242, 'Z', 17, 4242, 987654}));
  EXPECT_TRUE(stat->is_zombie());
}

TEST(ProcessStat, RefusesWhatIsNoStatLine) {
  // In turn: nothing at all, a name without parentheses, too few fields, a state of two letters, a
  // pid that is no number, and a line that ends before the start time.
  for (const char* text : {"", "4242 name S 1 1", "4242 (name) S 1", "4242 (name) SS 1 1 1 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 5",
                           "x (name) S 1 1 1 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 5", "4242 (name) S 1 1 1 0 0 0 0 0 0 0 0 0 0"}) {
    EXPECT_FALSE(parse_process_stat(text)) << text;
  }
}

TEST(ProcessTable, ListsProcessesInPidOrderWithParentsAndGroups) {
  ProcFixture proc;
  proc.process(300, 'S', 1, 300, 5000);
  proc.process(31, 'S', 300, 300, 5100);
  proc.process(302, 'Z', 300, 300, 5200);
  proc.process(7, 'S', 31, 7, 5300);  // a grandchild of 300, in a group of its own
  proc.write("self", "not a process");
  proc.write("net/extra", "");
  const ProcessTable table(proc.root(), 100);

  // The order is numeric: sorted as text, 300 and 302 would come before 31 and 7. The entries
  // "self" and "net" are not numbers and are left out.
  EXPECT_THAT(table.pids(), ElementsAre(7, 31, 300, 302));
  // Only direct children count, so 7, whose parent is 31, is missing here. The group below
  // includes its leader and the zombie.
  EXPECT_THAT(table.children_of(300), ElementsAre(31, 302));
  std::vector<pid_t> group;
  for (const auto& member : table.group_members(300)) group.push_back(member.pid);
  EXPECT_THAT(group, ElementsAre(31, 300, 302));
  EXPECT_EQ(table.stat(302)->state, 'Z');
  EXPECT_FALSE(table.stat(999));
  EXPECT_FALSE(table.stat(0));
}

TEST(ProcessTable, StartTimeIsBootTimePlusTicks) {
  ProcFixture proc;
  proc.process(300, 'S', 1, 300, 123456);  // 1234.56 s after boot at 100 ticks per second
  const ProcessTable table(proc.root(), 100);
  EXPECT_EQ(table.boot_time().value(), UtcTime::from_unix_seconds(1735689600));
  // 123456 ticks at 100 per second are 1234 whole seconds and 56 ticks of 10 ms, so the fraction
  // must survive as 560,000,000 ns.
  EXPECT_EQ(table.start_time(300).value(), UtcTime::from_unix(1735689600 + 1234, 560'000'000).value());
  EXPECT_FALSE(table.start_time(301));

  // The same table answered a moment ago; now it fails, which shows that the boot time is not kept
  // from earlier calls.
  proc.write("stat", "cpu 1 2 3\n");
  EXPECT_EQ(table.start_time(300).error(), fmt::format("no boot time in {}/stat", proc.root().string()));
}

TEST(ProcessTable, ReadsLinksAndSocketInodes) {
  ProcFixture proc;
  proc.process(300, 'S', 1, 300, 1);
  proc.link(300, "cwd", "/var/lib/corvane/services/api");
  proc.link(300, "exe", "/var/cache/corvane/services/api/0123456789abcdef/extracted/bin/api (deleted)");
  proc.file_fd(300, 0, "/dev/null");
  proc.socket_fd(300, 3, 81234);
  // A pipe's link has the same form as a socket's, with a number in brackets, but must not be
  // counted among the socket inodes.
  proc.file_fd(300, 4, "pipe:[555]");
  proc.socket_fd(300, 5, 81240);
  const ProcessTable table(proc.root(), 100);

  EXPECT_EQ(table.cwd(300), std::filesystem::path("/var/lib/corvane/services/api"));
  EXPECT_EQ(table.exe(300)->filename(), "api (deleted)");
  auto inodes = table.socket_inodes(300);
  // Directory entries come in no promised order, so the inodes are sorted before they are
  // compared.
  std::sort(inodes.begin(), inodes.end());
  EXPECT_THAT(inodes, ElementsAre(81234, 81240));
  EXPECT_FALSE(table.cwd(301));
  EXPECT_TRUE(table.socket_inodes(301).empty());
}

TEST(ProcessTable, SeesTheRealProcessAndItsOwnSockets) {
  const ProcessTable table;
  const auto self = table.stat(::getpid());
  ASSERT_TRUE(self);
  EXPECT_EQ(self->ppid, ::getppid());
  EXPECT_EQ(self->pgid, ::getpgrp());
  const auto started = table.start_time(::getpid());
  ASSERT_TRUE(started) << started.error();
  const UtcTime now = UtcTime::from_system(std::chrono::system_clock::now());
  // The kernel gives the boot time in whole seconds, so a computed start can be slightly off; two
  // seconds of slack keep a process that has just started from failing.
  EXPECT_LE(*started, now.plus(2s).value());
  EXPECT_GE(*started, now.minus(std::chrono::hours(24)).value());

  auto socket = corvane::testing::bind_loopback(AF_INET, SOCK_DGRAM);
  ASSERT_TRUE(socket.fd);
  struct stat info {};
  ASSERT_EQ(::fstat(socket.fd.get(), &info), 0);
  EXPECT_THAT(table.socket_inodes(::getpid()), ::testing::Contains(info.st_ino));
}

TEST(ProcessIdentity, ComparesTheStartTimeWithTheRecordWithinTheTolerance) {
  ProcFixture proc;
  proc.process(300, 'S', 1, 300, 100'000);  // 1000 s after boot
  proc.process(301, 'Z', 1, 301, 100'000);
  const ProcessTable table(proc.root(), 100);
  const UtcTime started = UtcTime::from_unix_seconds(1735689600 + 1000);

  struct Case {
    pid_t pid;
    std::chrono::nanoseconds recorded_offset;
    ProcessIdentity expected;
  };
  // Offsets of 4 s either way still match and 6 s does not. A zombie also matches, since its pid
  // stays taken until it is reaped.
  for (const Case& c : {Case{300, 0s, ProcessIdentity::Same}, Case{300, 4s, ProcessIdentity::Same},
                        Case{300, -4s, ProcessIdentity::Same}, Case{300, 6s, ProcessIdentity::Other},
                        Case{300, -1h, ProcessIdentity::Other}, Case{301, 1s, ProcessIdentity::Same},
                        Case{999, 0s, ProcessIdentity::Gone}}) {
    const UtcTime recorded = started.plus(c.recorded_offset).value();
    EXPECT_EQ(check_process_identity(table, c.pid, recorded).identity, c.expected)
        << "pid " << c.pid << " offset " << c.recorded_offset.count();
  }

  // The process still exists but its start time can no longer be computed, so the answer is
  // Unknown with the reason, not Gone or Other.
  proc.write("stat", "cpu 1\n");
  const auto unknown = check_process_identity(table, 300, started);
  EXPECT_EQ(unknown.identity, ProcessIdentity::Unknown);
  EXPECT_THAT(unknown.problem, ::testing::HasSubstr("no boot time"));
}

TEST(ProcessIdentity, KnowsAFreshChildAndTellsAReusedPidApart) {
  // Taken before the child starts, so its start time falls close to this moment. Moved back an
  // hour, the same time stands for a record of an earlier process with that pid.
  const UtcTime before = UtcTime::from_system(std::chrono::system_clock::now());
  corvane::testing::ChildGroup child("echo ready >&3; exec sleep 30");
  child.wait_ready();
  const ProcessTable table;
  EXPECT_EQ(check_process_identity(table, child.pid(), before).identity, ProcessIdentity::Same);
  EXPECT_EQ(check_process_identity(table, child.pid(), before.minus(1h).value()).identity, ProcessIdentity::Other);
}

}  // namespace
}  // namespace corvane::proc
