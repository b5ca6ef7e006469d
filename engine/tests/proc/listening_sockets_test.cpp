// The listeners asked of the kernel over sock_diag, against what /proc/net/tcp lists of them.

#include "proc/listening_sockets.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "proc/child_group.hpp"

namespace corvane::proc {
namespace {

using corvane::testing::bind_loopback;

std::uint64_t inode_of(int fd) {
  struct stat status {};
  return ::fstat(fd, &status) == 0 ? status.st_ino : 0;
}

bool lists(const std::vector<SocketEntry>& entries, const SocketEntry& wanted) {
  return std::find(entries.begin(), entries.end(), wanted) != entries.end();
}

std::size_t on_port(const std::vector<SocketEntry>& entries, std::uint16_t port) {
  return static_cast<std::size_t>(
      std::count_if(entries.begin(), entries.end(), [port](const SocketEntry& entry) { return entry.local_port == port; }));
}

bool lists_inode(const std::vector<SocketEntry>& entries, std::uint64_t inode) {
  return std::any_of(entries.begin(), entries.end(), [inode](const SocketEntry& entry) { return entry.inode == inode; });
}

TEST(ListeningSockets, AreTheTcpTablesListenersOfBothFamiliesAndNothingElse) {
  auto v4 = bind_loopback(AF_INET, SOCK_STREAM);
  auto v6 = bind_loopback(AF_INET6, SOCK_STREAM);
  auto udp = bind_loopback(AF_INET, SOCK_DGRAM);
  ASSERT_TRUE(v4.fd && udp.fd);
  // A connection on the IPv4 listener: both of its ends are sockets on the machine, neither listens.
  base::UniqueFd client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(v4.port);
  ASSERT_EQ(::connect(client.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  base::UniqueFd accepted(::accept4(v4.fd.get(), nullptr, nullptr, SOCK_CLOEXEC));
  ASSERT_TRUE(accepted);

  const auto listening = read_listening_tcp_sockets();
  ASSERT_TRUE(listening) << listening.error();
  const auto tables = read_socket_tables("/proc");
  ASSERT_TRUE(tables) << tables.error();

  const SocketEntry v4_listener{SocketProtocol::Tcp, AddressFamily::V4, v4.port, tcp_listen, inode_of(v4.fd.get())};
  EXPECT_TRUE(lists(*tables, v4_listener));
  EXPECT_TRUE(lists(*listening, v4_listener));
  // The tables are the whole machine's: a socket of someone else's on another address can have the
  // same port, so the accepted end is told by its inode.
  const std::uint64_t accepted_inode = inode_of(accepted.get());
  EXPECT_TRUE(lists_inode(*tables, accepted_inode)) << "the tables list the accepted end";
  EXPECT_FALSE(lists_inode(*listening, accepted_inode)) << "the connection's accepted end does not listen";
  EXPECT_EQ(on_port(*listening, v4.port), 1u);
  EXPECT_EQ(on_port(*listening, udp.port), 0u);
  if (v6.fd) {  // a machine without IPv6 has no such listener
    const SocketEntry v6_listener{SocketProtocol::Tcp, AddressFamily::V6, v6.port, tcp_listen, inode_of(v6.fd.get())};
    EXPECT_TRUE(lists(*tables, v6_listener));
    EXPECT_TRUE(lists(*listening, v6_listener));
  }
  for (const SocketEntry& entry : *listening) {
    EXPECT_EQ(entry.protocol, SocketProtocol::Tcp);
    EXPECT_EQ(entry.state, tcp_listen);
  }
  // IPv4 first, as the tables come.
  const auto first_v6 = std::find_if(listening->begin(), listening->end(),
                                     [](const SocketEntry& entry) { return entry.family == AddressFamily::V6; });
  EXPECT_TRUE(std::all_of(first_v6, listening->end(),
                          [](const SocketEntry& entry) { return entry.family == AddressFamily::V6; }));
}

}  // namespace
}  // namespace corvane::proc
