/*
 * Exercises the TCP health check against real loopback sockets, from the choice of the port to the
 * status and the log events that result. Some tests go through check with a whole instance and its
 * settings; others reach check_tcp directly through probe, with a port and timeout of their own.
 * Each test arranges its own listener or closed port, so it decides itself whether the connect is
 * accepted, refused or left pending.
 */
#include <sys/socket.h>

#include <chrono>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "reconciler/health/health_fixture.hpp"
#include "reconciler/health/loopback_listener.hpp"

namespace corvane::reconciler::health {
namespace {

using namespace std::chrono_literals;
using testing::binary_instance;
using testing::closed_port;
using testing::events_named;
using testing::HealthFixture;
using testing::LoopbackListener;
using testing::reason_of;
using testing::settings;

class TcpCheck : public HealthFixture {
 protected:
  // Blocks until check_tcp has finished and returns its bare status, whereas check returns a whole
  // HealthInfo inside a Result.
  HealthStatus probe(std::optional<std::uint16_t> port, std::chrono::nanoseconds timeout = corvane::testing::patience) {
    return run(checker.check_tcp(binary_instance(), port, timeout));
  }
};

TEST_F(TcpCheck, ProbesTheMethodsPortElseTheInstancesElseNone) {
  LoopbackListener listener;
  const std::uint16_t open = listener.port();
  const std::uint16_t closed = closed_port();
  struct Case {
    std::optional<std::uint16_t> method_port;
    std::optional<std::uint16_t> instance_port;
    std::string reason;
  };
  // One port accepts and the other refuses, so the status tells which was tried. With both set the
  // method's port wins, even when it is the closed one: the instance's open port is not tried as a
  // second chance.
  const Case cases[] = {
      {open, closed, "<healthy>"},
      {closed, open, fmt::format("TCP connection failed on port {}: Connection refused (os error 111)", closed)},
      {std::nullopt, open, "<healthy>"},
      {std::nullopt, std::nullopt, "<unknown: No TCP port configured>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    Result<HealthInfo> health =
        run(checker.check(binary_instance(c.instance_port), settings(manifest::TcpCheck{c.method_port})));
    ASSERT_TRUE(health);
    EXPECT_EQ(reason_of(health->status), c.reason);
  }
  EXPECT_EQ(events_named(capture, "No TCP port configured for health check").size(), 1u);
  // Events of the four cases add up in one capture, one per case that has a port, so the first two
  // entries belong to the first two cases.
  auto performing = events_named(capture, "Performing TCP health check");
  ASSERT_EQ(performing.size(), 3u) << "nothing is connected without a port";
  EXPECT_EQ(performing[0].field("addr"), fmt::format("127.0.0.1:{}", open));
  EXPECT_EQ(performing[1].field("addr"), fmt::format("127.0.0.1:{}", closed));
}

TEST_F(TcpCheck, AcceptedConnectionPassesAndClosesWithoutData) {
  LoopbackListener listener;
  EXPECT_EQ(reason_of(probe(listener.port())), "<healthy>");
  // The kernel completes the connection while it waits in the listener's queue, which is why the
  // probe could pass before this accept. The call only fetches the finished connection.
  const int accepted = ::accept(listener.fd(), nullptr, nullptr);
  ASSERT_GE(accepted, 0);
  char byte = 0;
  // recv returns 0 when the peer has closed and no data is left; a byte sent first would give 1,
  // and a reset connection -1.
  EXPECT_EQ(::recv(accepted, &byte, 1, 0), 0) << "the probe sends nothing and closes";
  ::close(accepted);
  auto passed = events_named(capture, "TCP health check passed");
  ASSERT_EQ(passed.size(), 1u);
  EXPECT_EQ(passed[0].level, log::Level::Info);
  EXPECT_EQ(passed[0].field("port"), std::to_string(listener.port()));
}

// A pass is news only when the service was not healthy before: one that stays healthy check after
// check is told at DEBUG.
TEST_F(TcpCheck, APassIsInfoUnlessTheServiceWasHealthyAlready) {
  LoopbackListener listener;
  const struct {
    HealthStatus previous;
    log::Level level;
  } cases[] = {
      {HealthStatus::unknown(), log::Level::Info},
      {HealthStatus::unhealthy("refused"), log::Level::Info},
      {HealthStatus::healthy(), log::Level::Debug},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.previous.kind() == HealthStatus::Kind::Healthy ? "healthy before" : "not healthy before");
    // Each round expects exactly one event per message, so those of the round before have to go.
    capture.clear();
    ServiceInstance instance = binary_instance(listener.port());
    // The level follows from the status the instance held before the check, not from the new
    // result, which is a pass in each round.
    instance.status.health.status = c.previous;
    // The method names no port here, so the probe goes to the instance's, which is the listener's.
    ASSERT_TRUE(run(checker.check(instance, settings(manifest::TcpCheck{}))));
    auto passed = events_named(capture, "TCP health check passed");
    ASSERT_EQ(passed.size(), 1u);
    EXPECT_EQ(passed[0].level, c.level);
    // The command check is told the level by the checker.
    ASSERT_TRUE(run(checker.check(instance, settings(manifest::ExecCheck{{"true"}, std::nullopt}))));
    auto ran = events_named(capture, "Exec health check passed");
    ASSERT_EQ(ran.size(), 1u);
    EXPECT_EQ(ran[0].level, c.level);
  }
}

TEST_F(TcpCheck, RefusedConnectIsAWarningWithTheSystemsText) {
  const std::uint16_t port = closed_port();
  EXPECT_EQ(reason_of(probe(port)), fmt::format("TCP connection failed on port {}: Connection refused (os error 111)", port));
  auto refused = events_named(capture, "TCP health check failed: connection refused");
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].level, log::Level::Warn);
  // The event's error field has the system's text alone, while the status puts the port in front
  // of it.
  EXPECT_EQ(refused[0].field("error"), "Connection refused (os error 111)");
}

// Zero is a value that is present, not a missing port: the probe goes as far as the connect, which
// is refused, instead of ending as unknown.
TEST_F(TcpCheck, PortZeroIsAPortToo) {
  EXPECT_EQ(reason_of(probe(0)), "TCP connection failed on port 0: Connection refused (os error 111)");
}

TEST_F(TcpCheck, PendingConnectIsCutAtTheTimeout) {
  LoopbackListener listener(0);
  // With the accept queue full, Linux leaves a further connect pending instead of refusing it, so
  // the timeout is what ends the probe.
  listener.fill_accept_queue();
  EXPECT_EQ(reason_of(probe(listener.port(), 200ms)),
            fmt::format("TCP connection timed out on port {}", listener.port()));
  auto timed_out = events_named(capture, "TCP health check timed out");
  ASSERT_EQ(timed_out.size(), 1u);
  // A timeout is logged as an error, while a refused connect is only a warning.
  EXPECT_EQ(timed_out[0].level, log::Level::Error);
  EXPECT_EQ(timed_out[0].field("timeout_ms"), "200");
}

TEST_F(TcpCheck, ProbesOnlyIpv4Loopback) {
  // This listener is bound to ::1 and limited to IPv6, so it does not answer at 127.0.0.1. A probe
  // that also tried IPv6 would find it and pass.
  base::UniqueFd v6(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
  int only_v6 = 1;
  ::setsockopt(v6.get(), IPPROTO_IPV6, IPV6_V6ONLY, &only_v6, sizeof only_v6);
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_loopback;
  if (::bind(v6.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) GTEST_SKIP() << "no IPv6 loopback";
  ASSERT_EQ(::listen(v6.get(), 4), 0);
  // The port was left at zero for bind, so the kernel picked one; it has to be read back before it
  // can be probed.
  socklen_t length = sizeof address;
  ::getsockname(v6.get(), reinterpret_cast<sockaddr*>(&address), &length);
  const std::uint16_t port = ntohs(address.sin6_port);
  EXPECT_TRUE(reason_of(probe(port)).starts_with(fmt::format("TCP connection failed on port {}: ", port)));
}

}  // namespace
}  // namespace corvane::reconciler::health
