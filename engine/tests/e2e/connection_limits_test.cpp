// On the real executable, a static port taken up to its connection limit by idle keep-alive
// clients leaves the engine whole: the API answers, reconcile cycles go on, nothing runs out of
// descriptors, and the clients beyond the limit wait in the backlog until one leaves.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "e2e/engine_harness.hpp"
#include "http/server_options.hpp"
#include "proc/own_network_namespace.hpp"
#include "runtime/descriptor_limit.hpp"
#include "base/unique_fd.hpp"

namespace corvane::e2e {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr std::uint16_t kSitePort = 18090;
constexpr std::size_t kLimit = http::kListenerConnectionLimit;
constexpr std::size_t kBeyond = 40;

base::UniqueFd connect_to(std::uint16_t port) {
  base::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (!fd || ::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return {};
  return fd;
}

bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Whatever arrives within `limit`; empty when nothing does.
std::string read_some(int fd, std::chrono::milliseconds limit) {
  pollfd ready{fd, POLLIN, 0};
  if (::poll(&ready, 1, static_cast<int>(limit.count())) <= 0) return "";
  char chunk[4096];
  const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
  return n > 0 ? std::string(chunk, static_cast<std::size_t>(n)) : "";
}

constexpr std::string_view kRequest = "GET / HTTP/1.1\r\nHost: localhost\r\n\r\n";

class CorvaneConnectionLimits : public EngineHarness {};

TEST_F(CorvaneConnectionLimits, AStaticPortFullOfIdleClientsLeavesTheApiAndTheCyclesRunning) {
  // The test holds as many descriptors as the engine's listener takes, and some.
  if (runtime::raise_descriptor_limit() < 2 * (kLimit + kBeyond) + 256) {
    GTEST_SKIP() << "skipped: the descriptor limit is too low for " << kLimit << " connections";
  }
  if (corvane::testing::rerun_in_own_network_namespace()) return;
  server().on("/site.tar.gz", {.body = test_support::ArchiveBuilder().file("index.html", "<h1>hello</h1>\n").tar_gz()});
  EngineProcess* engine = launch();
  ASSERT_TRUE(engine);
  const nlohmann::json manifest = {
      {"version", "1.0.0"},
      {"services",
       {{"site", {{"label", "Site"}, {"source", server().url("/site.tar.gz")}, {"type", "static"}, {"port", kSitePort}}}}}};
  const unsigned taken = api_.status("POST", "/api/manifest", manifest.dump());
  ASSERT_TRUE(taken == 200 || taken == 201) << taken << "\n" << engine->output();
  ASSERT_TRUE(eventually([&] { return state_of("site") == "Running"; }, 60s)) << engine->output();

  // Up to the limit: each is served once, then stays open, idle.
  std::vector<base::UniqueFd> held;
  for (std::size_t i = 0; i < kLimit; ++i) {
    base::UniqueFd fd = connect_to(kSitePort);
    ASSERT_TRUE(fd) << i;
    ASSERT_TRUE(send_all(fd.get(), kRequest));
    held.push_back(std::move(fd));
  }
  for (std::size_t i = 0; i < held.size(); ++i) {
    ASSERT_THAT(read_some(held[i].get(), 10s), HasSubstr("HTTP/1.1 200")) << i;
  }
  // Beyond it: connected by the backlog, but not served.
  std::vector<base::UniqueFd> waiting;
  for (std::size_t i = 0; i < kBeyond; ++i) {
    base::UniqueFd fd = connect_to(kSitePort);
    ASSERT_TRUE(fd) << i;
    ASSERT_TRUE(send_all(fd.get(), kRequest));
    waiting.push_back(std::move(fd));
  }
  EXPECT_EQ(read_some(waiting.front().get(), 500ms), "");

  // Meanwhile the engine goes on: the API answers, and whole reconcile cycles pass.
  EXPECT_EQ(api_.status("GET", "/livez"), 200u);
  EXPECT_EQ(state_of("site"), "Running");
  EXPECT_TRUE(one_full_cycle_passes()) << engine->output();
  EXPECT_EQ(api_.status("GET", "/api/services"), 200u);

  // One leaves: one waiting client is taken in and served.
  held.pop_back();
  EXPECT_THAT(read_some(waiting.front().get(), 10s), HasSubstr("HTTP/1.1 200"));

  const std::string output = engine->output();
  EXPECT_THAT(output, Not(HasSubstr("Too many open files")));
  EXPECT_THAT(output, Not(HasSubstr("Failed to read services directory")));
}

}  // namespace
}  // namespace corvane::e2e
