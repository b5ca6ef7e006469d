/*
 * Holds SystemSnapshot to the answers of the direct lookups over the same process tree, while
 * counting how little it reads for them. Each test builds a tree with ProcFixture, puts a
 * ProcessTable over its root and asks a snapshot about ports, children or identity; reads() then
 * shows what was read. A snapshot keeps its first reading, so a changed tree needs a new snapshot.
 * What one snapshot found can be handed to the next through found_descriptors and
 * recall_descriptors, which may spare that one a walk of all descriptors.
 */
#include "proc/system_snapshot.hpp"

#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "proc/port_owner.hpp"
#include "proc/process_identity.hpp"
#include "proc/proc_fixture.hpp"

namespace corvane::proc {

using base::UtcTime;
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
  // Socket 222 is held by both 41 and its parent 40, so the snapshot must also settle on the same
  // one of two holders as the lookup.
  proc.socket_fd(500, 3, 111);
  proc.socket_fd(41, 3, 222);
  proc.socket_fd(40, 7, 222);
  // Port 8080 has three entries: one with inode 0, which no process can hold, then 111 over IPv4
  // and 222 over IPv6. Socket 333 on port 9000 has no holder at all.
  proc.net("net/tcp", {tcp4_line(0, 8080, "06", 0), tcp4_line(1, 9000, "0A", 333), tcp4_line(2, 8080, "0A", 111)});
  proc.net("net/tcp6", {tcp6_line(0, 8080, "0A", 222), tcp6_line(1, 7070, "0A", 222)});
  const ProcessTable table(proc.root(), 100);
  SystemSnapshot snapshot(table);

  // The later rounds ask the same questions again; a part that was not kept would raise the
  // counters checked below above 1.
  for (int round = 0; round < 3; ++round) {
    for (const std::uint16_t port : {8080, 7070, 9000, 1234}) {
      SCOPED_TRACE(port);
      const auto expected = find_port_owner(table, port);
      const auto answered = snapshot.port_owner(port);
      ASSERT_TRUE(answered);
      EXPECT_EQ(*answered, expected->owner);
    }
    // Direct children only: 42 is a child of 41 and does not appear under 40.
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
  // The port's single entry has inode 0, so there is no socket to look for and the descriptor scan
  // is left out.
  EXPECT_EQ(snapshot.port_owner(8081).value(), std::nullopt);
  EXPECT_EQ(snapshot.reads().socket_tables, 1u);
  EXPECT_EQ(snapshot.reads().descriptor_scans, 0u);
  EXPECT_EQ(snapshot.reads().process_lists, 0u);
}

TEST(SystemSnapshot, AsksCandidatesAsTheLookupDoesReadingEachOnceAndNoOtherProcess) {
  ProcFixture proc;
  for (pid_t pid = 100; pid < 110; ++pid) proc.process(pid, 'S', 1, pid, 1);
  proc.socket_fd(101, 3, 111);
  proc.socket_fd(107, 4, 222);
  proc.net("net/tcp", {tcp4_line(0, 8080, "0A", 111), tcp4_line(1, 8081, "0A", 222)});
  proc.net("net/tcp6", {tcp6_line(0, 8080, "0A", 222)});
  const ProcessTable table(proc.root(), 100);
  // Read apart from the snapshot as input for the direct lookup, so this reading does not show in
  // the snapshot's counters.
  const auto sockets = read_socket_tables(table.root());
  ASSERT_TRUE(sockets);
  SystemSnapshot snapshot(table);

  const std::vector<pid_t> service{107};
  const std::vector<pid_t> others{102, 107};
  for (int round = 0; round < 2; ++round) {
    for (const std::uint16_t port : {8080, 8081, 9999}) {
      SCOPED_TRACE(port);
      for (const auto& candidates : {service, others}) {
        const auto answered = snapshot.port_holder_among(port, candidates);
        ASSERT_TRUE(answered);
        EXPECT_EQ(*answered, find_port_holder_among(table, *sockets, port, candidates).owner);
      }
    }
  }
  // Port 8080's first socket is 111, held by 101, which is no candidate. Process 107 holds 222,
  // the later IPv6 socket of the port, and that does not make it the holder.
  EXPECT_EQ(snapshot.port_holder_among(8080, service).value(), std::nullopt) << "not the port's first socket";
  EXPECT_EQ(snapshot.port_holder_among(8081, service).value(), 107);
  const auto reads = snapshot.reads();
  // Two rounds, three ports and two candidate lists name just 102 and 107, so two descriptor reads
  // serve all twelve questions. The other eight processes are left alone.
  EXPECT_EQ(reads.candidate_descriptor_reads, 2u);
  EXPECT_EQ(reads.descriptor_scans, 0u);
  EXPECT_EQ(reads.socket_tables, 1u);
}

// A look that remembers where the last one found each candidate's socket reads that one link; a
// socket that moved, or a descriptor that names something else now, sends it back to the walk of
// all the candidate's descriptors, and the answer is always the walk's.
TEST(SystemSnapshot, ARememberedDescriptorAnswersWithOneLinkAndAMovedSocketAsTheWalkDoes) {
  // One change made between two looks, and what the second look must answer and spend. Before the
  // change, descriptor 3 of process 101 is the listening socket 111 on port 8080. The walks count
  // candidates whose descriptors were all read.
  struct Case {
    const char* name;
    std::function<void(ProcFixture&)> change;
    std::vector<pid_t> candidates;
    std::optional<pid_t> holder;
    std::size_t walks;
    // Where the next look will read first; -1 for nothing remembered of pid 101.
    int remembered;
  };
  const Case cases[] = {
      {"unchanged", [](ProcFixture&) {}, {101}, 101, 0, 3},
      {"another descriptor", [](ProcFixture& p) {
         p.remove("101/fd/3");
         p.socket_fd(101, 6, 111);
       },
       {101}, 101, 1, 6},
      {"descriptor now another socket", [](ProcFixture& p) {
         // Descriptor 3 still exists but names 222, while the port's socket is still 111. The
         // number alone must not count as a match.
         p.remove("101/fd/3");
         p.socket_fd(101, 3, 222);
       },
       {101}, std::nullopt, 1, -1},
      {"another process", [](ProcFixture& p) {
         // The remembered link of 101 is gone, so 101 is walked in vain and then 102 is walked
         // with success: two walks.
         p.remove("101/fd/3");
         p.socket_fd(102, 3, 111);
       },
       {101, 102}, 102, 2, -1},
      {"process gone", [](ProcFixture& p) { p.remove("101"); }, {101}, std::nullopt, 1, -1},
      {"a new socket on the port at the same descriptor", [](ProcFixture& p) {
         // The memory is asked by pid and port, not by inode. The port's socket is now 333 and
         // descriptor 3 names 333, so the one link still settles it without a walk.
         p.remove("101/fd/3");
         p.socket_fd(101, 3, 333);
         p.net("net/tcp", {tcp4_line(0, 8080, "0A", 333)});
       },
       {101}, 101, 0, 3},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.name);
    ProcFixture proc;
    for (const pid_t pid : {100, 101, 102}) proc.process(pid, 'S', 1, pid, 1);
    // Descriptors 0 and 1 are there to be passed over: a plain file, and a socket that belongs to
    // port 9000.
    proc.file_fd(101, 0, "/dev/null");
    proc.socket_fd(101, 1, 999);
    proc.socket_fd(101, 3, 111);
    proc.net("net/tcp", {tcp4_line(0, 8080, "0A", 111), tcp4_line(1, 9000, "0A", 999)});
    const ProcessTable table(proc.root(), 100);

    SystemSnapshot first(table);
    ASSERT_EQ(first.port_holder_among(8080, std::vector<pid_t>{101}).value(), 101);
    const SocketDescriptorMemory memory = first.found_descriptors();
    EXPECT_EQ(memory.descriptor(101, 8080), 3);
    EXPECT_EQ(memory.size(), 1u);

    // The change falls between the looks: the first snapshot has already answered from the old
    // tree, and the reference tables and the next snapshot are read from the new one.
    each.change(proc);
    const auto sockets = read_socket_tables(table.root());
    ASSERT_TRUE(sockets);
    SystemSnapshot next(table);
    next.recall_descriptors(memory);
    // Asked twice, as a verification and then the adoption ask: read once.
    for (int ask = 0; ask < 2; ++ask) {
      EXPECT_EQ(next.port_holder_among(8080, each.candidates).value(), each.holder);
    }
    EXPECT_EQ(each.holder, find_port_holder_among(table, *sockets, 8080, each.candidates).owner);
    // The link counts as read once even when it is missing or its process is gone, and the second
    // ask does not read it again.
    EXPECT_EQ(next.reads().remembered_link_reads, 1u);
    EXPECT_EQ(next.reads().candidate_descriptor_reads, each.walks);
    const SocketDescriptorMemory found = next.found_descriptors();
    EXPECT_EQ(found.descriptor(101, 8080), each.remembered < 0 ? std::nullopt : std::optional<int>(each.remembered));
    // With a holder there is one entry, which may belong to another process: after the socket
    // moved to 102, nothing is remembered of 101. Without a holder the memory is empty, so a stale
    // entry is not carried on.
    EXPECT_EQ(found.size(), each.holder ? 1u : 0u);
  }
}

// The remembered link is read within the process's descriptor folder, held from look to look; a
// folder held for a process that is gone answers nothing, also when its pid names a new process,
// which the walk then finds, and the next look opens that one's folder.
TEST(SystemSnapshot, AHeldDescriptorFolderIsOnlyEverThatOfItsOwnProcess) {
  ProcFixture proc;
  proc.process(100, 'S', 1, 100, 1);
  proc.process(101, 'S', 1, 101, 1);
  proc.socket_fd(101, 3, 111);
  proc.net("net/tcp", {tcp4_line(0, 8080, "0A", 111)});
  const ProcessTable table(proc.root(), 100);
  const std::vector<pid_t> candidate{101};

  // One look after another, each recalling what the one before found.
  SocketDescriptorMemory memory;
  // Takes the number of walks this look may need, and replaces the shared memory with what it
  // found. The calls below therefore depend on their order.
  const auto look = [&](std::size_t walks) {
    SystemSnapshot snapshot(table);
    snapshot.recall_descriptors(memory);
    EXPECT_EQ(snapshot.port_holder_among(8080, candidate).value(), 101);
    EXPECT_EQ(snapshot.reads().candidate_descriptor_reads, walks);
    memory = snapshot.found_descriptors();
    EXPECT_EQ(memory.descriptor(101, 8080), 3);
  };
  // Nothing is remembered yet, so the first look walks. It learns the descriptor but does not hold
  // the folder; that starts with the second look, which goes by the remembered link.
  look(1);
  EXPECT_EQ(memory.folder(101), nullptr);
  look(0);
  const std::shared_ptr<const base::UniqueFd> held = memory.folder(101);
  ASSERT_NE(held, nullptr);
  look(0);
  // The same pointer, so the third look used the folder already open instead of opening it again.
  EXPECT_EQ(memory.folder(101), held);

  proc.remove("101");
  // The new process has the same pid, descriptor and socket inode, and differs in its start time.
  // A lookup by path would be satisfied with it, but the held folder belongs to the removed one,
  // so this look has to walk.
  proc.process(101, 'S', 1, 101, 2);
  proc.socket_fd(101, 3, 111);
  look(1);
  // The old folder is dropped with the failed link, and the walk does not open a new one.
  EXPECT_EQ(memory.folder(101), nullptr);
  look(0);
  EXPECT_NE(memory.folder(101), nullptr);
}

// The listeners as the kernel would give them: the tables' TCP entries that listen, IPv4 first.
ListenerSource listeners_in(const ProcFixture& proc, std::size_t* asked = nullptr) {
  // Holds the fixture by reference and the counter by pointer, so both must outlive the source.
  // The tables are read when the source is called, not here.
  return [&proc, asked]() -> tl::expected<std::vector<SocketEntry>, std::string> {
    if (asked) ++*asked;
    auto tables = read_socket_tables(proc.root());
    if (!tables) return tl::unexpected(tables.error());
    std::vector<SocketEntry> listening;
    for (const SocketEntry& entry : *tables) {
      if (entry.protocol == SocketProtocol::Tcp && entry.state == tcp_listen) listening.push_back(entry);
    }
    return listening;
  };
}

// A port an IPv4 socket listens on and some process holds is answered from the listeners alone;
// every other port from the whole tables, with the same answers as the lookup over them: an IPv4
// connection before an IPv6 listener, a UDP socket after a listener nobody holds.
TEST(SystemSnapshot, ListenersDecideOnlyWhatTheyDecideInTheTables) {
  ProcFixture proc;
  for (const pid_t pid : {40, 41, 42, 500}) proc.process(pid, 'S', 1, pid, 1);
  proc.socket_fd(500, 3, 111);
  proc.socket_fd(40, 3, 222);
  proc.socket_fd(41, 3, 333);
  proc.socket_fd(42, 3, 555);
  proc.net("net/tcp", {tcp4_line(0, 8080, "0A", 111), tcp4_line(1, 9000, "0A", 444), tcp4_line(2, 7070, "01", 333)});
  proc.net("net/udp", {tcp4_line(0, 9000, "07", 555)});
  proc.net("net/tcp6", {tcp6_line(0, 7070, "0A", 222), tcp6_line(1, 8080, "0A", 222)});
  const ProcessTable table(proc.root(), 100);
  const auto sockets = read_socket_tables(table.root());
  ASSERT_TRUE(sockets);

  struct Case {
    std::uint16_t port;
    std::optional<pid_t> owner;
    bool whole_tables;
  };
  // On 8080 the IPv4 listener 111 is held by 500, which settles it. On 7070 the connection 333 of
  // 41 comes before the IPv6 listener of 40. On 9000 listener 444 has no holder, so UDP socket 555
  // of 42 answers.
  const Case cases[] = {{8080, 500, false}, {7070, 41, true}, {9000, 42, true}, {1234, std::nullopt, true}};
  for (const Case& each : cases) {
    SCOPED_TRACE(each.port);
    std::size_t asked = 0;
    SystemSnapshot owners(table, listeners_in(proc, &asked));
    EXPECT_EQ(owners.port_owner(each.port).value(), each.owner);
    EXPECT_EQ(each.owner, find_port_owner(table, *sockets, each.port).owner);
    EXPECT_EQ(owners.reads().socket_tables, each.whole_tables ? 1u : 0u);
    // The listeners are asked once, also when they could not decide and the whole tables were read
    // after them.
    EXPECT_EQ(asked, 1u);

    // A snapshot of its own, so that the candidate questions cannot lean on what port_owner has
    // already read.
    SystemSnapshot holders(table, listeners_in(proc));
    for (const std::vector<pid_t>& candidates : {std::vector<pid_t>{500}, std::vector<pid_t>{40, 41, 42}}) {
      EXPECT_EQ(holders.port_holder_among(each.port, candidates).value(),
                find_port_holder_among(table, *sockets, each.port, candidates).owner);
    }
  }
  // Listeners that cannot be asked: the whole tables answer.
  SystemSnapshot unasked(table, [] { return tl::expected<std::vector<SocketEntry>, std::string>(tl::unexpect, "no"); });
  EXPECT_EQ(unasked.port_owner(8080).value(), 500);
  EXPECT_EQ(unasked.reads().socket_tables, 1u);
}

TEST(SystemSnapshot, UnreadableTablesStayTheSameErrorForTheWholeSnapshot) {
  ProcFixture proc;
  proc.remove("net/udp");
  SystemSnapshot snapshot(ProcessTable(proc.root(), 100));
  const std::string message = fmt::format("cannot read {}/net/udp: No such file or directory", proc.root().string());
  EXPECT_EQ(snapshot.port_owner(80).error(), message);
  // The table is back, but the snapshot keeps its first failure. One snapshot must not answer from
  // two different moments.
  proc.net("net/udp", {});
  EXPECT_EQ(snapshot.port_owner(80).error(), message);
  EXPECT_EQ(snapshot.reads().socket_tables, 1u);
}

TEST(SystemSnapshot, JudgesIdentityAsTheTableDoesFromOneReadOfEachStatAndOfTheBootTime) {
  using namespace std::chrono_literals;
  ProcFixture proc;
  proc.process(300, 'S', 1, 300, 100'000);  // 1000 s after boot
  proc.process(301, 'Z', 1, 301, 100'000);
  const ProcessTable table(proc.root(), 100);
  SystemSnapshot snapshot(table);
  // The start of 100'000 ticks at 100 ticks a second is 1000 s, added to the boot time.
  const UtcTime started = UtcTime::from_unix_seconds(1735689600 + 1000);

  // A running process, a zombie and a pid that does not exist, each with a recorded start that is
  // exact, 4 s late and 6 s late. The table's own verdict is the measure.
  for (const pid_t pid : {300, 301, 999}) {
    for (const std::chrono::seconds offset : {0s, 4s, 6s}) {
      const UtcTime recorded = started.plus(offset).value();
      EXPECT_EQ(check_process_identity(snapshot, pid, recorded).identity,
                check_process_identity(table, pid, recorded).identity)
          << "pid " << pid << " offset " << offset.count();
    }
  }
  // The tree changes, the snapshot's look does not: a process given another start, no boot time.
  proc.process(300, 'S', 1, 300, 900'000);
  // Without a boot time in this file the table can no longer place a start in time and answers
  // Unknown, while the snapshot still has the value it read.
  proc.write("stat", "cpu 1\n");
  EXPECT_EQ(check_process_identity(snapshot, 300, started).identity, ProcessIdentity::Same);
  EXPECT_EQ(check_process_identity(table, 300, started).identity, ProcessIdentity::Unknown);
  // One read for each of 300, 301 and 999: the missing process is remembered as missing too.
  EXPECT_EQ(snapshot.reads().process_stats, 3u);
  EXPECT_EQ(snapshot.reads().boot_times, 1u);

  // These ask about the real test process and its group, which are not in the fixture's tree.
  EXPECT_TRUE(snapshot.is_engine_process(::getpid()));
  EXPECT_TRUE(snapshot.is_engine_process(::getpgrp()));
  EXPECT_FALSE(snapshot.is_engine_process(300));
}

}  // namespace
}  // namespace corvane::proc
