/*
 * Checks how text in the layout of the kernel's /proc/net tables becomes SocketEntry values, first
 * one line at a time and then over whole trees. The line tests pass literal or generated text
 * straight to parse_socket_line, with the protocol and family it is to be read as. The table tests
 * write a fake tree through ProcFixture, hand its root to read_socket_tables and look at the order
 * of the entries or at the error text.
 */
#include "proc/socket_table.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "proc/proc_fixture.hpp"

namespace corvane::proc {
namespace {

using corvane::testing::ProcFixture;
using corvane::testing::tcp4_line;
using corvane::testing::tcp6_line;
using ::testing::ElementsAre;

TEST(SocketTable, ParsesKernelLinesOfBothFamilies) {
  // Ports and states are hexadecimal, the inode is decimal: 1F90 gives 8080, 0A the listening
  // state, 81234 stays as it is.
  EXPECT_EQ(parse_socket_line("   0: 0100007F:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 "
                              "81234 1 0000000000000000 100 0 0 10 0",
                              SocketProtocol::Tcp, AddressFamily::V4),
            (SocketEntry{SocketProtocol::Tcp, AddressFamily::V4, 8080, tcp_listen, 81234}));
  EXPECT_EQ(parse_socket_line("  12: 00000000000000000000000000000000:0035 00000000000000000000000000000000:0000 07 "
                              "00000000:00000000 00:00000000 00000000   101        0 4242 2 0000000000000000 0",
                              SocketProtocol::Udp, AddressFamily::V6),
            (SocketEntry{SocketProtocol::Udp, AddressFamily::V6, 53, 0x07, 4242}));
  // TIME_WAIT: nobody holds it, so no inode.
  EXPECT_EQ(parse_socket_line(tcp4_line(3, 443, "06", 0), SocketProtocol::Tcp, AddressFamily::V4)->inode, 0u);
}

TEST(SocketTable, RefusesLinesThatAreNoEntries) {
  // The heading, a line cut short and an IPv6 address read as IPv4 are all refused.
  for (const std::string& line : {std::string(corvane::testing::socket_table_heading), std::string("   0: 0100007F:1F90"),
                                 tcp6_line(0, 80, "0A", 1)}) {
    EXPECT_FALSE(parse_socket_line(line, SocketProtocol::Tcp, AddressFamily::V4)) << line;
  }
  EXPECT_FALSE(parse_socket_line(tcp4_line(0, 80, "0A", 1), SocketProtocol::Tcp, AddressFamily::V6));
}

TEST(SocketTable, ReadsTheFourTablesInOrder) {
  ProcFixture proc;
  // Written in reverse, so the expected order comes from the reader: TCP then UDP for IPv4, then
  // the same for IPv6.
  proc.net("net/udp6", {tcp6_line(0, 4, "07", 40)});
  proc.net("net/tcp6", {tcp6_line(0, 3, "0A", 30)});
  proc.net("net/udp", {tcp4_line(0, 2, "07", 20)});
  proc.net("net/tcp", {tcp4_line(0, 1, "0A", 10), tcp4_line(1, 11, "01", 11)});
  const auto entries = read_socket_tables(proc.root());
  ASSERT_TRUE(entries) << entries.error();
  std::vector<std::uint64_t> inodes;
  for (const auto& entry : *entries) inodes.push_back(entry.inode);
  EXPECT_THAT(inodes, ElementsAre(10, 11, 20, 30, 40));
  EXPECT_EQ((*entries)[3].family, AddressFamily::V6);
  EXPECT_EQ((*entries)[2].protocol, SocketProtocol::Udp);
}

TEST(SocketTable, MissingIpv6TablesAreEmptyButOtherFailuresAreErrors) {
  ProcFixture proc;
  proc.net("net/tcp", {tcp4_line(0, 1, "0A", 10)});
  proc.remove("net/tcp6");
  proc.remove("net/udp6");
  const auto without_v6 = read_socket_tables(proc.root());
  ASSERT_TRUE(without_v6) << without_v6.error();
  EXPECT_EQ(without_v6->size(), 1u);

  proc.net("net/udp", {"   0: garbage"});
  EXPECT_EQ(read_socket_tables(proc.root()).error(),
            fmt::format("cannot read {}/net/udp: line 2 is not a socket entry", proc.root().string()));
  proc.remove("net/udp");
  EXPECT_EQ(read_socket_tables(proc.root()).error(),
            fmt::format("cannot read {}/net/udp: No such file or directory", proc.root().string()));
}

}  // namespace
}  // namespace corvane::proc
