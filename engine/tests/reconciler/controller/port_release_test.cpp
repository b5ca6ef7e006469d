/*
 * Runs wait_for_port_release against two kinds of process table: a fixture folder whose net tables
 * a test can take away or put back, and the real one, with a socket the test binds itself. The
 * calls go through wait(), which drives the coroutine to its end under a deadline and hands the
 * result back. The captured log shows what the checks met on the way, which the returned result
 * alone does not tell.
 */
#include "reconciler/controller/port_ownership.hpp"

#include <unistd.h>

#include <thread>

#include <gtest/gtest.h>

#include "log/capture_sink.hpp"
#include "support/wait_until.hpp"
#include "proc/child_group.hpp"
#include "proc/proc_fixture.hpp"
#include "runtime/run_with_deadline.hpp"

namespace corvane::reconciler::controller {
namespace {

using corvane::testing::bind_loopback;
using corvane::testing::patience;
using corvane::testing::ProcFixture;
using log::Level;
using runtime::testing::run_with_deadline;
using namespace std::chrono_literals;

class PortRelease : public ::testing::Test {
 protected:
  Result<void> wait(const proc::ProcessTable& table, std::uint16_t port, std::chrono::nanoseconds timeout,
                    std::chrono::nanoseconds poll) {
    // Begins as a failure, so a wait cut off by the deadline is not mistaken for a released port.
    Result<void> result = fail(CorvaneError::state("not run"));
    EXPECT_TRUE(run_with_deadline(runtime_, [&]() -> boost::asio::awaitable<void> {
      result = co_await wait_for_port_release(table, port, timeout, poll);
    }()));
    return result;
  }

  // Declared before the runtime and so destroyed after it: it is still there while the runtime
  // shuts down.
  log::CaptureSink capture_;
  runtime::Runtime runtime_;
};

TEST_F(PortRelease, AFreePortIsReleasedAtTheFirstCheck) {
  ProcFixture proc;
  // An hour's poll would overrun the test's deadline: the first check must answer.
  ASSERT_TRUE(wait(proc::ProcessTable(proc.root(), 100), 8080, 5s, 1h));
  EXPECT_TRUE(capture_.contains(Level::Debug, "Port 8080 successfully released"));
}

TEST_F(PortRelease, AHeldPortFailsWithoutSleepingWhenTheTimeoutIsZero) {
  auto listener = bind_loopback(AF_INET, SOCK_STREAM);
  ASSERT_TRUE(listener.fd);
  const auto result = wait(proc::ProcessTable(), listener.port, 0s, 1h);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), ErrorKind::Timeout);
  EXPECT_EQ(result.error().to_string(), fmt::format("Operation timed out: Port {} not released after 0ns (still owned by PID {})",
                                                    listener.port, ::getpid()));
}

TEST_F(PortRelease, APortReleasedDuringTheWaitEndsIt) {
  auto listener = bind_loopback(AF_INET, SOCK_STREAM);
  ASSERT_TRUE(listener.fd);
  // The child inherits the listening socket, so the port stays held after the reset below. It
  // reports ready on descriptor 3, then sleeps 0.2 s, and its exit closes the last copy.
  corvane::testing::ChildGroup child("echo ready >&3; exec 3>&-; exec sleep 0.2", {.inherit = {listener.fd.get()}});
  child.wait_ready();
  listener.fd.reset();
  ASSERT_TRUE(wait(proc::ProcessTable(), listener.port, patience, 5ms));
  // The wait must not have returned while the holder still ran.
  EXPECT_TRUE(corvane::testing::ended(child.pid()));
}

TEST_F(PortRelease, UnreadableTablesAreWarnedAboutAtEveryCheckAndNeverCountAsReleased) {
  ProcFixture proc;
  proc.remove("net/udp");
  const auto result = wait(proc::ProcessTable(proc.root(), 100), 8080, 30ms, 5ms);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().to_string(), "Operation timed out: Port 8080 release verification timed out after 30ms");
  const std::string warning = fmt::format(
      "Error checking port 8080 ownership: Process error: Failed to get sockets: cannot read {}/net/udp: No such file or "
      "directory",
      proc.root().string());
  // 30 ms at a 5 ms poll leaves room for several checks, but a slow machine may fit in just one.
  EXPECT_GE(capture_.count(Level::Warn, warning), 1u);
}

TEST_F(PortRelease, AFreePortEndsTheWaitAlsoAfterFailedChecks) {
  ProcFixture proc;
  proc.remove("net/udp");
  // Puts the table back once a check has failed.
  std::thread restorer([&] {
    corvane::testing::wait_until([&] { return !capture_.events().empty(); });
    proc.net("net/udp", {});
  });
  const auto result = wait(proc::ProcessTable(proc.root(), 100), 8080, patience, 5ms);
  // Joined before the assertion, which returns on failure: destroying a thread that is still
  // joinable would terminate the program.
  restorer.join();
  ASSERT_TRUE(result) << result.error();
  EXPECT_GE(capture_.events().size(), 2u);
  EXPECT_TRUE(capture_.contains(Level::Debug, "Port 8080 successfully released"));
}

}  // namespace
}  // namespace corvane::reconciler::controller
