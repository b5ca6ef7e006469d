// The stop of a service whose instance record is gone: only the port says what runs, and only a
// holder that is verifiably the service's own is ended.

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "reconciler/controller/stop_fixture.hpp"
#include "reconciler/controller/stop_owner_check.hpp"
#include "support/wait_until.hpp"

namespace corvane::reconciler::controller {
namespace {

namespace fs = std::filesystem;
using corvane::testing::bind_loopback;
using corvane::testing::ChildGroup;
using corvane::testing::ProcFixture;
using log::Level;
using testing::StopFixture;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

class StopWithoutRecord : public StopFixture {
 protected:
  // A child that ignores SIGTERM and alone holds a listening socket; `command` replaces `sleep`.
  std::unique_ptr<ChildGroup> holder(corvane::testing::BoundSocket& socket, fs::path cwd = "/",
                                     const std::string& command = "sleep") {
    // The exec replaces the shell, so the child's pid is also the pid of the process that holds
    // the socket. Any other `command` has to accept the argument 30 as sleep does.
    auto child = std::make_unique<ChildGroup>("trap '' TERM; echo ready >&3; exec 3>&-; exec " + command + " 30",
                                              corvane::testing::ChildOptions{.inherit = {socket.fd.get()}, .cwd = cwd});
    child->wait_ready();
    // Closed only after the child is known to run with its own copy. If this one stayed open, the
    // test process would hold the port as well.
    socket.fd.reset();
    return child;
  }
};

TEST_F(StopWithoutRecord, NoPortOrAFreePortMeansAlreadyStopped) {
  // With a record missing, a stop succeeds in two ways without touching a process: the service has
  // no port to look at, or its port has no holder.
  ProcFixture proc;  // no sockets at all
  use_settings(proc.root());
  ASSERT_TRUE(stop(binary_definition("api", std::nullopt)));
  EXPECT_TRUE(capture_.contains(Level::Warn,
                                "Instance marker not found for service 'api'. Attempting graceful stop via port check."));
  EXPECT_TRUE(capture_.contains(Level::Warn, "Service 'api' has no port and no marker. Assuming already stopped."));

  ASSERT_TRUE(stop(static_definition("web", 3000)));
  EXPECT_TRUE(capture_.contains(Level::Info, "Port 3000 not in use. Service 'web' appears already stopped."));
  EXPECT_TRUE(signals_.sent().empty());
}

TEST_F(StopWithoutRecord, UnreadableSocketTablesAreTheProcessErrorUnchanged) {
  ProcFixture proc;
  // Without this table it is unknown whether the port is held. The stop must report that rather
  // than take the port for free and the service for stopped.
  proc.remove("net/tcp");
  use_settings(proc.root());
  const auto stopped = stop(binary_definition("api", 8080));
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().to_string(),
            fmt::format("Process error: Failed to get sockets: cannot read {}/net/tcp: No such file or directory",
                        proc.root().string()));
}

TEST_F(StopWithoutRecord, EndsAHolderWorkingInTheServiceFolderOrRunningFromItsCache) {
  fs::create_directories(service_dir("api"));
  // The path lies below the service's folder in the cache, which is what ties the process to the
  // service. It has to be a copy: with a symbolic link, /proc would show the target, /bin/sleep,
  // as the executable.
  const fs::path cached = root() / "cache" / "services" / "api" / "0123456789abcdef" / "extracted" / "bin" / "server";
  fs::create_directories(cached.parent_path());
  fs::copy_file("/bin/sleep", cached);

  for (const bool by_folder : {true, false}) {
    SCOPED_TRACE(by_folder ? "working folder" : "executable");
    // Keeps the messages of the first round from satisfying the checks of the second.
    capture_.clear();
    auto socket = bind_loopback(AF_INET, SOCK_STREAM);
    ASSERT_TRUE(socket.fd);
    const std::uint16_t port = socket.port;
    // Each holder gives just one sign of belonging. The first runs the ordinary sleep inside the
    // service folder; the second works in "/" and is known only by its executable.
    auto child = by_folder ? holder(socket, service_dir("api")) : holder(socket, "/", cached.string());
    // The record-less path handles a static definition alike, and leaves the server map alone.
    const manifest::Service service = by_folder ? binary_definition("api", port) : static_definition("api", port);

    ASSERT_TRUE(stop(service));
    EXPECT_TRUE(corvane::testing::ended(child->pid()));
    EXPECT_TRUE(capture_.contains(
        Level::Info, fmt::format("Port {} is owned by PID {}. Stopping process for service 'api'", port, child->pid())));
    EXPECT_TRUE(capture_.contains(Level::Info, "Service 'api' stopped successfully (no marker)"));
    // The negative pid addresses the whole group, which the holder leads. Only membership is
    // checked, because a holder that ignores SIGTERM is sent more signals after it.
    EXPECT_THAT(signals_.sent(), ::testing::Contains(testing::SentSignal{-child->pid(), SIGTERM}));
  }
}

// A daemon detaches the way most do without a session of their own: its leader binds the port,
// forks, and exits, so the holder is in a group it does not lead and whose leader is gone.
TEST_F(StopWithoutRecord, EndsADaemonWhoseLeaderHasExited) {
  fs::create_directories(service_dir("daemonish"));
  ChildGroup leader(std::string("exec ") + CORVANE_TEST_CHILD + " daemonize 0 >&3",
                    corvane::testing::ChildOptions{.cwd = service_dir("daemonish")});
  // The child prints "listening" with the port first, then "daemon" with the pid of the forked
  // process; the lines must be read in that order.
  const auto listening = leader.read_line();
  const auto forked = leader.read_line();
  ASSERT_TRUE(listening && forked);
  const auto port = static_cast<std::uint16_t>(std::stoi(listening->substr(std::string("listening ").size())));
  const pid_t daemon = std::stoi(forked->substr(std::string("daemon ").size()));
  // While the leader still runs, the stop could find it in the table and signal the group as a
  // whole. Waiting for it to be reaped makes the leaderless case certain.
  ASSERT_TRUE(corvane::testing::wait_until([&] { return leader.leader_reaped(); }));

  ASSERT_TRUE(stop(binary_definition("daemonish", port)));
  EXPECT_TRUE(corvane::testing::ended(daemon));
  // A positive pid: the daemon alone is signalled. With no leader left to show that the group
  // belongs to the service, the other members are not touched.
  EXPECT_THAT(signals_.sent(), ::testing::Contains(testing::SentSignal{daemon, SIGTERM}));
  EXPECT_THAT(capture_.messages(),
              ::testing::Contains(HasSubstr(fmt::format(
                  "Stopping service 'daemonish' (PID {}, alone: its group {} has no leader of the service)", daemon,
                  leader.pid()))));
  EXPECT_TRUE(capture_.contains(Level::Info, "Service 'daemonish' stopped successfully (no marker)"));
  // The port is free for the next start.
  const base::UniqueFd again(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  // SO_REUSEADDR lets the bind pass over connections in TIME_WAIT, but on Linux not over a socket
  // that still listens, so success means that the daemon's listener is gone.
  const int one = 1;
  ::setsockopt(again.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // The zeroed address is INADDR_ANY, so a listener left on any local IPv4 address would make the
  // bind fail.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  EXPECT_EQ(::bind(again.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
}

TEST_F(StopWithoutRecord, NeverSignalsAHolderThatIsNotTheServicesOwn) {
  // Another program, and the engine itself (a static server whose record was lost).
  auto socket = bind_loopback(AF_INET, SOCK_STREAM);
  ASSERT_TRUE(socket.fd);
  const std::uint16_t foreign_port = socket.port;
  // Its working folder is root(), which contains the cache but is not the service's folder; being
  // above that folder must not count as belonging to it.
  auto stranger = holder(socket, root());
  // This socket stays open here, so the holder is the test process, in the role of the engine.
  auto own = bind_loopback(AF_INET, SOCK_STREAM);
  ASSERT_TRUE(own.fd);

  struct Case {
    std::uint16_t port;
    pid_t pid;
  };
  for (const Case& c : {Case{foreign_port, stranger->pid()}, Case{own.port, ::getpid()}}) {
    const auto stopped = stop(binary_definition("api", c.port));
    // The port is still taken, so the stop must not claim success; the error names the holder
    // instead.
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().to_string(),
              fmt::format("Service 'api' error: Port {} is held by PID {}, which is not this service's process", c.port,
                          c.pid));
    EXPECT_TRUE(capture_.contains(
        Level::Warn,
        fmt::format("Process {} on port {} is not service 'api''s own process; nothing is signalled", c.pid, c.port)));
  }
  EXPECT_TRUE(signals_.sent().empty());
  EXPECT_FALSE(corvane::testing::ended(stranger->pid()));
}

// A plain prefix test would accept "api-two" as part of "api". A trailing slash on the folder
// makes no difference, a parent does not lie within its child, and an empty folder contains
// nothing, as it would otherwise match every path.
TEST(StopOwnerCheck, ContainmentIsByWholeComponents) {
  EXPECT_TRUE(lies_within("/cache/services/api/x/bin/server", "/cache/services/api"));
  EXPECT_TRUE(lies_within("/cache/services/api/x", "/cache/services/api/"));
  EXPECT_FALSE(lies_within("/cache/services/api-two/bin/server", "/cache/services/api"));
  EXPECT_FALSE(lies_within("/cache/services", "/cache/services/api"));
  EXPECT_FALSE(lies_within("/cache/services/api", ""));
}

}  // namespace
}  // namespace corvane::reconciler::controller
