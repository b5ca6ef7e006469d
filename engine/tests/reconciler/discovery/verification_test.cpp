/*
 * Tests the decision whether a recorded instance is still alive. A binary record must pass an
 * identity check on its process and then, if it has a port, an ownership check on the socket; a
 * static record needs its content folder and some holder of its port. The tests use real child
 * processes where the system can show a case, and a fabricated process table with a manual clock
 * where it cannot. Most cases check the log line too, since it tells which step decided. A table
 * that cannot be read counts in the instance's favour.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <fmt/format.h>

#include "reconciler/discovery/discovery_fixture.hpp"
#include "proc/port_owner.hpp"

namespace corvane::reconciler::discovery::testing {
namespace {

using corvane::testing::bind_loopback;
using corvane::testing::BoundSocket;
using corvane::testing::ChildGroup;
using corvane::testing::ProcFixture;
using corvane::testing::tcp4_line;
using log::Level;

using Verification = DiscoveryTest;

// A socket of `family` and `type` bound to `port` on the loopback address (a stream one listening).
BoundSocket bind_port(int family, int type, std::uint16_t port) {
  // Only AF_INET leads to a bound socket. On any failure fd is empty and port is not filled in, so
  // callers must check fd first.
  BoundSocket bound;
  bound.fd.reset(::socket(family, type | SOCK_CLOEXEC, 0));
  sockaddr_in v4{};
  v4.sin_family = AF_INET;
  v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  v4.sin_port = htons(port);
  if (family != AF_INET || ::bind(bound.fd.get(), reinterpret_cast<sockaddr*>(&v4), sizeof v4) != 0 ||
      (type == SOCK_STREAM && ::listen(bound.fd.get(), 8) != 0)) {
    bound.fd.reset();
    return bound;
  }
  bound.port = port;
  return bound;
}

// Waits until the port's only holder is `holder`: the shells that handed the socket on have closed
// their copies.
bool held_only_by(std::uint16_t port, pid_t holder, std::vector<pid_t> not_holding) {
  // The processes that passed the socket on are checked first: as long as one still has a copy,
  // the lookup could name it as the owner and the verdict would depend on timing.
  const proc::ProcessTable table;
  return wait_until([&] {
    for (const pid_t other : not_holding) {
      if (!table.socket_inodes(other).empty()) return false;
    }
    const auto lookup = proc::find_port_owner(table, port);
    // An owner other than the expected one only means another try; the caller fails when
    // wait_until gives up.
    return lookup && lookup->owner == holder;
  });
}

TEST_F(Verification, RealProcessesAndSockets) {
  struct Case {
    const char* name;
    int family;
    int type;
    // Who holds the socket: the recorded process itself, its child, its grandchild, or this test.
    enum Holder { Recorded, Child, Grandchild, Unrelated } holder;
    // A child may own the port, because a service can be started through a wrapper; one level
    // further down no longer counts.
    bool alive;
  };
  const Case cases[] = {
      {"self, tcp", AF_INET, SOCK_STREAM, Case::Recorded, true},
      {"self, udp only", AF_INET, SOCK_DGRAM, Case::Recorded, true},
      {"self, ipv6 only", AF_INET6, SOCK_STREAM, Case::Recorded, true},
      {"direct child", AF_INET, SOCK_STREAM, Case::Child, true},
      {"grandchild", AF_INET, SOCK_STREAM, Case::Grandchild, false},
      {"unrelated", AF_INET, SOCK_STREAM, Case::Unrelated, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    logs.clear();
    BoundSocket bound = bind_loopback(c.family, c.type);
    // Only a missing IPv6 loopback is skipped; an IPv4 socket that cannot be bound fails the test
    // below.
    if (!bound.fd && c.family == AF_INET6) continue;  // no IPv6 loopback here
    ASSERT_TRUE(bound.fd);
    // The scripts report on descriptor 3 and have the socket on 4. Here exec replaces the shell
    // with sleep under the same pid, so the recorded process itself keeps the socket.
    std::string script = "echo ready >&3; exec 3>&-; exec sleep 60";
    // sleep is started while 4 is still open and inherits it; only then does the shell close its
    // own copy. The line sent back is the pid of sleep, and wait keeps the shell alive as the
    // recorded parent.
    if (c.holder == Case::Child) script = "sleep 60 3>&- & exec 4>&-; echo $! >&3; exec 3>&-; wait";
    if (c.holder == Case::Grandchild) {
      // An inner shell does the same one level down. The outer shell closes 4 as well, so of the
      // three processes only sleep still has the socket.
      script = "sh -c 'sleep 60 3>&- & exec 4>&-; echo $! >&3; exec 3>&-; wait' & exec 4>&-; exec 3>&-; wait";
    }
    std::vector<int> inherit;
    // For the unrelated case nothing is handed on, and this test process remains the holder.
    if (c.holder != Case::Unrelated) inherit.push_back(bound.fd.get());
    ChildGroup child(script, {.inherit = inherit});
    const auto line = child.read_line();
    ASSERT_TRUE(line);
    const pid_t recorded = child.pid();
    pid_t holder = ::getpid();
    if (c.holder != Case::Unrelated) {
      // The test has to close its own copy, or it would be a second holder of the same port.
      bound.fd.reset();
      holder = c.holder == Case::Recorded ? recorded : std::stoi(*line);
      std::vector<pid_t> handed_on{recorded};
      // The shell in the middle does not report its pid, so it is read as the parent of the sleep
      // process.
      if (c.holder == Case::Grandchild) handed_on.push_back(proc::ProcessTable().stat(holder)->ppid);
      // The recorded process is the holder here, so it must not be among those that have to be
      // without sockets.
      if (c.holder == Case::Recorded) handed_on.clear();
      ASSERT_TRUE(held_only_by(bound.port, holder, handed_on));
    }

    const auto alive = verify(record_of("svc", recorded, bound.port));
    ASSERT_TRUE(alive) << alive.error();
    EXPECT_EQ(*alive, c.alive);
    // The line shows which branch was taken: the process itself, a child of the wrapper, or
    // somebody else. An alive verdict is logged at debug level, a rejected one as a warning.
    const std::string expected_line =
        c.holder == Case::Recorded ? fmt::format("Port {} is correctly owned by PID {}", bound.port, recorded)
        : c.holder == Case::Child
            ? fmt::format("Port {} is owned by child process {} of wrapper PID {} (wrapper service)", bound.port, holder,
                          recorded)
            : fmt::format("Port {} is owned by different process {} (expected {} or its children)", bound.port, holder,
                          recorded);
    EXPECT_TRUE(logs.contains(c.alive ? Level::Debug : Level::Warn, expected_line)) << expected_line;
  }
}

TEST_F(Verification, AnIpv4SocketOfAnotherProcessDecidesBeforeTheRecordedIpv6One) {
  BoundSocket v6 = bind_loopback(AF_INET6, SOCK_STREAM);
  if (!v6.fd) GTEST_SKIP() << "no IPv6 loopback here";
  // The two loopback addresses are separate, so both sockets can use one port number at the same
  // time.
  BoundSocket v4 = bind_port(AF_INET, SOCK_STREAM, v6.port);
  ASSERT_TRUE(v4.fd);
  ChildGroup child("echo ready >&3; exec 3>&-; exec sleep 60", {.inherit = {v6.fd.get()}});
  child.wait_ready();
  // Now the child alone holds the IPv6 socket and this test alone the IPv4 one. The child does
  // hold its recorded port, yet the verdict is false, because the IPv4 owner is the one that
  // counts.
  v6.fd.reset();
  const auto alive = verify(record_of("svc", child.pid(), v6.port));
  ASSERT_TRUE(alive);
  EXPECT_FALSE(*alive);
  EXPECT_TRUE(logs.contains(Level::Warn, fmt::format("Port {} is owned by different process {} (expected {} or its children)",
                                                     v6.port, ::getpid(), child.pid())));
}

TEST_F(Verification, ProcessesThatAreGoneOrNotTheRecordedOne) {
  struct Case {
    const char* name;
    std::uint32_t pid;
  };
  // 3000000000 is above 2147483647, the largest signed 32-bit pid, and must not wrap round to a
  // negative number. The engine's own pid is rejected although that process is running.
  for (const Case& c : {Case{"exited", absent_pid}, Case{"outside the signed range", 3'000'000'000u},
                        Case{"the engine itself", static_cast<std::uint32_t>(::getpid())}}) {
    SCOPED_TRACE(c.name);
    logs.clear();
    InstanceMarker marker = dead_record("svc");
    marker.process->pid = c.pid;
    const auto alive = verify(marker);
    ASSERT_TRUE(alive);
    EXPECT_FALSE(*alive);
    // The whole list is compared, which also proves that no port check ran after the identity
    // check had failed.
    EXPECT_EQ(logs.messages(),
              (std::vector<std::string>{
                  fmt::format("Verifying binary service 'svc' with PID {}", c.pid),
                  fmt::format("Process {} does not exist", c.pid),
                  fmt::format("Process {} either no longer exists or identity doesn't match service 'svc'", c.pid)}));
  }
}

TEST_F(Verification, AZombieCountsAsAliveAndARecordWithoutPortNeedsNoSockets) {
  // The leader exits and is left unreaped, so its pid still exists as a zombie.
  ChildGroup zombie("echo ready >&3; exit 0", {.reap_leader = false});
  zombie.wait_ready();
  ASSERT_TRUE(wait_until([&] { return corvane::testing::ended(zombie.pid()); }));
  // No port is passed to record_of, so the identity check alone decides.
  const auto alive = verify(record_of("svc", zombie.pid()));
  ASSERT_TRUE(alive);
  EXPECT_TRUE(*alive);
}

TEST_F(Verification, AnInvalidRecordIsAnErrorAndLogsNothing) {
  // An empty name fails validation before the first line is logged. The result is an error and not
  // false: such a record says nothing about whether a process is alive.
  InstanceMarker marker = dead_record("");
  const auto alive = verify(marker);
  ASSERT_FALSE(alive);
  EXPECT_EQ(alive.error().to_string(), "Manifest error: Invalid instance marker: Service name cannot be empty");
  EXPECT_TRUE(logs.messages().empty());
}

// What real processes cannot be made to show: a reused pid, a table that cannot tell, sockets that
// nobody holds, tables that cannot be read.
TEST_F(Verification, FabricatedProcessTable) {
  // A real process lends its pid, but everything discovery reads about it comes from the
  // fabricated tree.
  const auto live = sleeper();
  const pid_t pid = live->pid();
  const base::UtcTime started = base::UtcTime::from_unix_seconds(1735689600 + 5000);
  // At one hour old the process is past the time in which a missing port is forgiven, so the port
  // cases give a real verdict.
  clock.set_utc(started.plus(1h).value());
  InstanceMarker marker = record_of("svc", pid, 8080);
  marker.process->started_at = started;

  struct Case {
    const char* name;
    std::function<void(ProcFixture&)> build;
    bool alive;
    // Left empty where the text contains the path of the fabricated tree, which is known only once
    // the loop has made it.
    std::string line;  // an event that must be there
    Level level;
  };
  const Case cases[] = {
      {"reused pid", [&](ProcFixture& p) { fake_process(p, pid, started.plus(1h).value()); }, false,
       fmt::format("Process {} either no longer exists or identity doesn't match service 'svc'", pid), Level::Debug},
      {"identity unknown", [&](ProcFixture& p) {
         fake_process(p, pid, started);
         // Overwrites the system-wide stat file without a boot time. Process start times are
         // counted from boot, so the real start cannot be worked out; the unknown identity is let
         // through and the port decides.
         p.write("stat", "cpu 1 2 3\n");
         // Inode 111 ties the two together: descriptor 3 of the process and the row for port 8080
         // both carry it, which makes this pid the owner.
         p.socket_fd(pid, 3, 111);
         p.net("net/tcp", {tcp4_line(0, 8080, "0A", 111)});
       },
       true, fmt::format("Port 8080 is correctly owned by PID {}", pid), Level::Debug},
      {"only a connection in TIME-WAIT", [&](ProcFixture& p) {
         fake_process(p, pid, started);
         // The row names the port but has inode 0 and no descriptor to match, so the port counts
         // as not in use.
         p.net("net/tcp", {tcp4_line(0, 8080, "06", 0)});
       },
       false, "Port 8080 is not in use", Level::Warn},
      {"socket tables unreadable", [&](ProcFixture& p) {
         fake_process(p, pid, started);
         p.remove("net/tcp");
         // A file inside net/tcp turns that path into a directory, so reading it fails with an
         // error instead of giving an empty table.
         p.write("net/tcp/in-the-way", "");
       },
       true, "", Level::Warn},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    logs.clear();
    ProcFixture proc;
    c.build(proc);
    auto fabricated = make_discovery(proc.root());
    const auto alive = verify(marker, fabricated.get());
    ASSERT_TRUE(alive) << alive.error();
    EXPECT_EQ(*alive, c.alive);
    const std::string line =
        c.line.empty() ? fmt::format("Failed to check port 8080 ownership: Process error: Failed to get sockets: cannot "
                                     "read {}/net/tcp: Is a directory",
                                     proc.root().string())
                       : c.line;
    EXPECT_TRUE(logs.contains(c.level, line)) << line << "\n" << ::testing::PrintToString(logs.messages());
  }
}

TEST_F(Verification, StaticContentAndPort) {
  ProcFixture proc;
  proc.process(700, 'S', 1, 700, 1);
  // The holder, process 700, has nothing to do with the record: for static content it is enough
  // that somebody has the port. Inode 222 links it to a row in the UDP table, so UDP counts as
  // well.
  proc.socket_fd(700, 5, 222);
  proc.net("net/udp", {tcp4_line(0, 3000, "07", 222)});
  auto fabricated = make_discovery(proc.root());

  const InstanceMarker served = static_record("web", 3000);
  InstanceMarker unserved = served;
  // No row mentions 3001, while the content folder is still the good one, so only the port can
  // fail.
  unserved.static_info->port = 3001;
  InstanceMarker missing = served;
  missing.static_info->extracted_path = root() / "nowhere";
  InstanceMarker linked = served;
  linked.static_info->extracted_path = root() / "link";
  // The link leads to the same folder and must be followed, giving the same verdict as the direct
  // path.
  fs::create_directory_symlink(served.static_info->extracted_path, root() / "link");
  InstanceMarker dangling = served;
  dangling.static_info->extracted_path = root() / "dangling";
  // The link itself exists but its target was never created, so the check must look at the target.
  fs::create_directory_symlink(root() / "nowhere", root() / "dangling");

  struct Case {
    const char* name;
    // The cases refer to the markers above without copying them, so those must outlive the array.
    const InstanceMarker& marker;
    bool alive;
    std::string line;
  };
  const Case cases[] = {
      {"content and a holder of the port", served, true, "Static service port 3000 is in use"},
      {"a link to the content", linked, true, "Static service port 3000 is in use"},
      {"nobody on the port", unserved, false, "Static service port 3001 is not in use"},
      {"content gone", missing, false, fmt::format("Static content path {} no longer exists", (root() / "nowhere").string())},
      {"a link to nothing", dangling, false,
       fmt::format("Static content path {} no longer exists", (root() / "dangling").string())},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    logs.clear();
    const auto alive = verify(c.marker, fabricated.get());
    ASSERT_TRUE(alive);
    EXPECT_EQ(*alive, c.alive);
    // Of the expected lines only the one about a free port is a warning; missing content is logged
    // at debug level.
    EXPECT_TRUE(logs.contains(c.alive ? Level::Debug : (c.line.starts_with("Static content") ? Level::Debug : Level::Warn),
                              c.line))
        << ::testing::PrintToString(logs.messages());
  }

  // Unreadable socket tables count in the instance's favour for a static instance too.
  proc.remove("net/udp");
  // Clears the lines of the loop, so the warning below must come from this run.
  logs.clear();
  const auto unknown = verify(served, fabricated.get());
  ASSERT_TRUE(unknown);
  EXPECT_TRUE(*unknown);
  EXPECT_TRUE(logs.contains(Level::Warn, fmt::format("Failed to check port 3000 ownership: Process error: Failed to get "
                                                     "sockets: cannot read {}/net/udp: No such file or directory",
                                                     proc.root().string())));
}

TEST_F(Verification, ALiveProcessWithoutItsPortIsKeptWhileYoung) {
  const auto live = sleeper();
  const pid_t pid = live->pid();
  const base::UtcTime started = base::UtcTime::from_unix_seconds(1735689600 + 5000);
  ProcFixture proc;
  // The process matches the record but the tree has no row for port 8080, so age alone separates
  // the cases.
  fake_process(proc, pid, started);
  auto fabricated = make_discovery(proc.root());
  InstanceMarker marker = record_of("svc", pid, 8080);
  marker.process->started_at = started;

  struct Case {
    const char* name;
    std::chrono::nanoseconds age;
    bool alive;
  };
  // The limit lies somewhere between 10 and 61 seconds. A negative age, from a clock set back
  // behind the recorded start, counts as young, so a clock change does not get a live process
  // dropped.
  for (const Case& c : {Case{"just started", 10s, true}, Case{"past the grace", 61s, false},
                        Case{"clock set back", -1h, true}}) {
    SCOPED_TRACE(c.name);
    logs.clear();
    // For an age of -1h this takes the second branch and sets the clock to one hour before the
    // start.
    clock.set_utc(c.age >= 0s ? started.plus(c.age).value() : started.minus(-c.age).value());
    const auto alive = verify(marker, fabricated.get());
    ASSERT_TRUE(alive);
    EXPECT_EQ(*alive, c.alive);
    // The warning appears only when the instance is given up; a young process is kept without it.
    EXPECT_EQ(logs.contains(Level::Warn, "Port 8080 is not in use"), !c.alive);
  }
}

TEST_F(Verification, TheHelpersReadTheLiveSystem) {
  BoundSocket bound = bind_loopback(AF_INET, SOCK_STREAM);
  ASSERT_TRUE(bound.fd);
  const auto owner = run(discovery->port_owner(bound.port));
  ASSERT_TRUE(owner);
  EXPECT_EQ(*owner, static_cast<std::uint32_t>(::getpid()));

  // The shell reports the pid of sleep and waits, so it stays alive with exactly one direct child
  // to be found.
  ChildGroup child("sleep 60 3>&- & echo $! >&3; exec 3>&-; wait");
  const auto line = child.read_line();
  ASSERT_TRUE(line);
  EXPECT_EQ(discovery->find_child_pids(static_cast<std::uint32_t>(child.pid())),
            (std::vector<std::uint32_t>{static_cast<std::uint32_t>(std::stoul(*line))}));
  const InstanceMarker marker = record_of("svc", child.pid());
  // The recorded start passes and the same pid with a start one hour later does not, so it is the
  // time that guards against a reused pid.
  EXPECT_TRUE(discovery->verify_process_identity(marker.process->pid, marker.process->started_at));
  EXPECT_FALSE(discovery->verify_process_identity(marker.process->pid, marker.process->started_at.plus(1h).value()));
}

}  // namespace
}  // namespace corvane::reconciler::discovery::testing
