/*
 * Lays out a made-up proc tree, asks a snapshot who owns a port and which children a process has,
 * and checks its read counters. The snapshot reads a part when a question first needs it and then
 * answers from what it kept, including a failed read. Its answers are compared with those of the
 * direct port lookup on the same table.
 */
#include "utils/proc/system_snapshot.hpp"

#include <gtest/gtest.h>

#include "utils/proc/port_owner.hpp"
#include "utils/proc/proc_fixture.hpp"

namespace corvane::utils::proc {
namespace {

using corvane::testing::ProcFixture;
using corvane::testing::tcp4_line;
using corvane::testing::tcp6_line;

TEST(SystemSnapshot, AnswersAsThePortLookupDoesAndReadsEachPartOnce) {
  ProcFixture proc;
  proc.process(500, 'S', 1, 500, 1);
  proc.process(40, 'S', 1, 40, 1);
  proc.process(41, 'S', 40, 40, 1);
  proc.process(42, 'S', 41, 40, 1);
  proc.socket_fd(500, 3, 111);
  proc.socket_fd(41, 3, 222);
  // Socket 222 is held by both 40 and its child 41, so the snapshot has to choose the same owner
  // as the direct lookup.
  proc.socket_fd(40, 7, 222);
  // Port 8080 has a row without a socket number ahead of the one that leads to process 500. Socket
  // 333 is held by no process here.
  proc.net("net/tcp", {tcp4_line(0, 8080, "06", 0), tcp4_line(1, 9000, "0A", 333), tcp4_line(2, 8080, "0A", 111)});
  proc.net("net/tcp6", {tcp6_line(0, 8080, "0A", 222), tcp6_line(1, 7070, "0A", 222)});
  const ProcessTable table(proc.root(), 100);
  SystemSnapshot snapshot(table);

  // Repeated rounds would push the counters above one if anything were read again.
  for (int round = 0; round < 3; ++round) {
    for (const std::uint16_t port : {8080, 7070, 9000, 1234}) {
      SCOPED_TRACE(port);
      const auto expected = find_port_owner(table, port);
      const auto answered = snapshot.port_owner(port);
      ASSERT_TRUE(answered);
      EXPECT_EQ(*answered, expected->owner);
    }
    // Process 42 is a child of 41, so it is not listed: only direct children count.
    EXPECT_EQ(snapshot.children_of(40), std::vector<pid_t>{41});
    EXPECT_TRUE(snapshot.children_of(42).empty());
  }
  const auto reads = snapshot.reads();
  EXPECT_EQ(reads.socket_tables, 1u);
  EXPECT_EQ(reads.descriptor_scans, 1u);
  EXPECT_EQ(reads.process_lists, 1u);
}

TEST(SystemSnapshot, ReadsNothingUntilAskedAndNoDescriptorsForAFreePort) {
  ProcFixture proc;
  proc.process(100, 'S', 1, 100, 1);
  proc.net("net/tcp", {tcp4_line(0, 8081, "06", 0)});
  SystemSnapshot snapshot(ProcessTable(proc.root(), 100));
  EXPECT_EQ(snapshot.reads().socket_tables, 0u);
  EXPECT_EQ(snapshot.port_owner(8081).value(), std::nullopt);
  EXPECT_EQ(snapshot.reads().socket_tables, 1u);
  EXPECT_EQ(snapshot.reads().descriptor_scans, 0u);
  EXPECT_EQ(snapshot.reads().process_lists, 0u);
}

TEST(SystemSnapshot, UnreadableTablesStayTheSameErrorForTheWholeSnapshot) {
  ProcFixture proc;
  proc.remove("net/udp");
  SystemSnapshot snapshot(ProcessTable(proc.root(), 100));
  const std::string message = fmt::format("cannot read {}/net/udp: No such file or directory", proc.root().string());
  EXPECT_EQ(snapshot.port_owner(80).error(), message);
  // The table is readable from here on, yet the next answer must still be the first error.
  proc.net("net/udp", {});
  EXPECT_EQ(snapshot.port_owner(80).error(), message);
  EXPECT_EQ(snapshot.reads().socket_tables, 1u);
}

}  // namespace
}  // namespace corvane::utils::proc
