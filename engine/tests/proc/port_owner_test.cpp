#include "proc/port_owner.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "proc/child_group.hpp"
#include "proc/own_network_namespace.hpp"
#include "proc/proc_fixture.hpp"

namespace corvane::proc {
namespace {

using corvane::testing::bind_loopback;
using corvane::testing::ChildGroup;
using corvane::testing::ProcFixture;
using corvane::testing::tcp4_line;
using corvane::testing::tcp6_line;

TEST(PortOwnerInTables, FirstSocketWithAHolderDecidesAndItsFirstProcess) {
  ProcFixture proc;
  proc.process(500, 'S', 1, 500, 1);
  proc.process(40, 'S', 1, 40, 1);
  proc.process(41, 'S', 40, 40, 1);
  proc.socket_fd(500, 3, 111);  // the IPv4 listener
  proc.socket_fd(41, 3, 222);   // the IPv6 listener, shared by a parent and its forked child
  proc.socket_fd(40, 7, 222);
  proc.net("net/tcp", {tcp4_line(0, 8080, "06", 0), tcp4_line(1, 9000, "0A", 333), tcp4_line(2, 8080, "0A", 111)});
  proc.net("net/tcp6", {tcp6_line(0, 8080, "0A", 222), tcp6_line(1, 7070, "0A", 222)});
  const ProcessTable table(proc.root(), 100);

  // IPv4 comes first in the tables' order, whoever holds the IPv6 socket.
  EXPECT_EQ(find_port_owner(table, 8080)->owner, 500);
  // A socket held by two processes answers the lower pid.
  EXPECT_EQ(find_port_owner(table, 7070)->owner, 40);
  // Listed but held by nobody that can be seen.
  EXPECT_EQ(find_port_owner(table, 9000)->owner, std::nullopt);
}

TEST(PortOwnerInTables, AFreePortReadsNoDescriptors) {
  ProcFixture proc;
  for (pid_t pid = 100; pid < 120; ++pid) proc.process(pid, 'S', 1, pid, 1);
  proc.socket_fd(105, 3, 111);
  proc.net("net/tcp", {tcp4_line(0, 8080, "0A", 111), tcp4_line(1, 8081, "06", 0)});
  const ProcessTable table(proc.root(), 100);

  for (const std::uint16_t port : {std::uint16_t{8081}, std::uint16_t{9999}}) {
    const auto lookup = find_port_owner(table, port);
    ASSERT_TRUE(lookup);
    EXPECT_EQ(lookup->owner, std::nullopt);
    EXPECT_EQ(lookup->processes_scanned, 0u) << port;
  }
  // A held port stops the scan at the holder of the first socket.
  const auto held = find_port_owner(table, 8080);
  EXPECT_EQ(held->owner, 105);
  EXPECT_EQ(held->processes_scanned, 6u);
}

// The processes expected to hold a port are asked first, and only their descriptors are read. The
// port's first socket a process could hold decides, as it does for the full lookup; a process with a
// lower pid sharing that socket is the one case the two answer apart.
TEST(PortOwnerInTables, AHolderAmongCandidatesReadsOnlyTheirDescriptors) {
  ProcFixture proc;
  for (pid_t pid = 100; pid < 110; ++pid) proc.process(pid, 'S', 1, pid, 1);
  proc.socket_fd(101, 3, 111);  // a foreign process on 8080's first socket
  proc.socket_fd(107, 4, 222);  // the service, on 8080's second
  proc.socket_fd(107, 5, 333);  // and on 8081's only one, which
  proc.socket_fd(108, 5, 333);  // its forked child holds as well, and
  proc.socket_fd(103, 6, 333);  // a process with a lower pid
  proc.file_fd(107, 1, "/dev/null");
  proc.net("net/tcp", {tcp4_line(0, 8080, "0A", 111), tcp4_line(1, 9000, "06", 0), tcp4_line(2, 8081, "0A", 333)});
  proc.net("net/tcp6", {tcp6_line(0, 8080, "0A", 222)});
  const ProcessTable table(proc.root(), 100);
  const auto sockets = read_socket_tables(table.root());
  ASSERT_TRUE(sockets) << sockets.error();

  struct Case {
    const char* name;
    std::uint16_t port;
    std::vector<pid_t> candidates;
    std::optional<pid_t> holder;
    std::size_t scanned;
  };
  const Case cases[] = {
      {"a later socket of the port is no answer", 8080, {107}, std::nullopt, 1},
      {"the holder of the first socket among them", 8080, {107, 101}, 101, 2},
      {"the first candidate holding it, in the order given", 8081, {108, 107}, 108, 2},
      {"a lower pid sharing the socket is not looked for", 8081, {107}, 107, 1},
      {"no candidate holds it", 8081, {102}, std::nullopt, 1},
      {"a candidate gone is passed over", 8081, {555, 107}, 107, 1},
      {"no candidates", 8081, {}, std::nullopt, 0},
      {"a socket nobody holds reads nothing", 9000, {107}, std::nullopt, 0},
      {"a port without sockets reads nothing", 7070, {107}, std::nullopt, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto lookup = find_port_holder_among(table, *sockets, c.port, c.candidates);
    EXPECT_EQ(lookup.owner, c.holder);
    EXPECT_EQ(lookup.processes_scanned, c.scanned);
  }
  EXPECT_EQ(find_port_owner(table, 8080)->owner, 101);
  EXPECT_EQ(find_port_owner(table, 8081)->owner, 103);
}

TEST(PortOwnerInTables, UnreadableTablesAreTheReadersMessage) {
  ProcFixture proc;
  proc.remove("net/tcp");
  const ProcessTable table(proc.root(), 100);
  EXPECT_EQ(find_port_owner(table, 80).error(),
            fmt::format("cannot read {}/net/tcp: No such file or directory", proc.root().string()));
}

// The socket is handed to a child and closed here, so the child alone holds it.
pid_t hold_in_child(ChildGroup& child) {
  child.wait_ready();
  return child.pid();
}

TEST(PortOwner, ListeningTcpUdpAndIpv6SocketsAreHeldByTheirProcess) {
  const ProcessTable table;
  struct Case {
    const char* name;
    int family;
    int type;
  };
  for (const Case& c : {Case{"tcp listener", AF_INET, SOCK_STREAM}, Case{"udp only", AF_INET, SOCK_DGRAM},
                        Case{"ipv6 only", AF_INET6, SOCK_STREAM}, Case{"udp ipv6 only", AF_INET6, SOCK_DGRAM}}) {
    SCOPED_TRACE(c.name);
    auto bound = bind_loopback(c.family, c.type);
    if (!bound.fd && c.family == AF_INET6) GTEST_SKIP() << "no IPv6 loopback on this machine";
    ASSERT_TRUE(bound.fd);
    ChildGroup child("echo ready >&3; exec 3>&-; exec sleep 30", {.inherit = {bound.fd.get()}});
    const pid_t holder = hold_in_child(child);
    bound.fd.reset();
    const auto lookup = find_port_owner(table, bound.port);
    ASSERT_TRUE(lookup) << lookup.error();
    EXPECT_EQ(lookup->owner, holder);
  }
}

TEST(PortOwner, EitherEndOfAConnectionHoldsItsPort) {
  auto listener = bind_loopback(AF_INET, SOCK_STREAM);
  ASSERT_TRUE(listener.fd);
  base::UniqueFd client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(listener.port);
  ASSERT_EQ(::connect(client.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  base::UniqueFd accepted(::accept4(listener.fd.get(), nullptr, nullptr, SOCK_CLOEXEC));
  ASSERT_TRUE(accepted);
  socklen_t length = sizeof address;
  ASSERT_EQ(::getsockname(client.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::uint16_t client_port = ntohs(address.sin_port);

  ChildGroup child("echo ready >&3; exec 3>&-; exec sleep 30", {.inherit = {client.get()}});
  const pid_t holder = hold_in_child(child);
  client.reset();

  const ProcessTable table;
  EXPECT_EQ(find_port_owner(table, client_port)->owner, holder);
  EXPECT_EQ(find_port_owner(table, listener.port)->owner, ::getpid());
}

TEST(PortOwner, AConnectionLeftInTimeWaitHoldsNothing) {
  if (corvane::testing::rerun_in_own_network_namespace()) return;
  auto listener = bind_loopback(AF_INET, SOCK_STREAM);
  ASSERT_TRUE(listener.fd);
  const std::uint16_t port = listener.port;
  {
    base::UniqueFd client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    ASSERT_EQ(::connect(client.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    base::UniqueFd accepted(::accept4(listener.fd.get(), nullptr, nullptr, SOCK_CLOEXEC));
    ASSERT_TRUE(accepted);
    // The server's end closes first, so the TIME_WAIT entry sits on the listening port.
    accepted.reset();
    char byte;
    ASSERT_EQ(::read(client.get(), &byte, 1), 0);
  }
  listener.fd.reset();

  const ProcessTable table;
  const auto sockets = read_socket_tables(table.root());
  ASSERT_TRUE(sockets) << sockets.error();
  bool in_time_wait = false;
  for (const auto& socket : *sockets) {
    if (socket.local_port != port) continue;
    EXPECT_EQ(socket.state, tcp_time_wait);
    EXPECT_EQ(socket.inode, 0u);
    in_time_wait = true;
  }
  EXPECT_TRUE(in_time_wait);
  const auto lookup = find_port_owner(table, port);
  ASSERT_TRUE(lookup);
  EXPECT_EQ(lookup->owner, std::nullopt);
  EXPECT_EQ(lookup->processes_scanned, 0u);
}

}  // namespace
}  // namespace corvane::proc
