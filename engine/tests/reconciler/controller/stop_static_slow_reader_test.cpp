// A client reading a large file slowly does not hold a static service's stop: the stop drains
// for the service's shutdown_timeout, then closes what is left, and the port is free when it returns.

#include <sys/socket.h>

#include <atomic>
#include <fstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "http/raw_http_client.hpp"
#include "reconciler/controller/port_probe.hpp"
#include "reconciler/controller/stop_fixture.hpp"
#include "reconciler/static_server/spawn_static_server.hpp"

namespace corvane::reconciler::controller::testing {
namespace {

using log::Level;
using namespace std::chrono_literals;

class StopStaticSlowReader : public StopFixture {
 protected:
  StopStaticSlowReader() {
    // Free at the first look after the stop, or the stop fails.
    port_release_timeout_ = 0s;
    use_settings();
  }
};

TEST_F(StopStaticSlowReader, TheStopClosesWhatIsLeftAfterTheShutdownTimeoutAndThePortIsFree) {
  const std::filesystem::path content = root() / "site";
  std::filesystem::create_directories(content);
  constexpr std::size_t kSize = 60 << 20;
  {
    std::ofstream out(content / "big.bin", std::ios::binary);
    const std::string block(1 << 20, 'z');
    for (std::size_t i = 0; i < kSize / block.size(); ++i) out << block;
  }
  static_server::StaticServerSettings settings;
  settings.service_name = "web";
  settings.content_dir = content;
  settings.address = boost::asio::ip::address_v4::loopback();
  Result<static_server::RunningStaticServer> server =
      static_server::spawn_static_server(settings, runtime_.executor(), runtime_.blocking_pool());
  ASSERT_TRUE(server) << server.error();
  const std::uint16_t port = server->port;
  ASSERT_TRUE(runtime::testing::run_with_deadline(runtime_, [&]() -> boost::asio::awaitable<void> {
    auto guard = co_await controller_->static_servers()->lock.write();
    controller_->static_servers()->entries.insert_or_assign("web", StaticServerEntry{server->task, server->shutdown});
  }()));
  save(static_record("web", port));

  // 4 KiB every 20 ms: 60 MB would take five minutes.
  http::testing::RawConnection reader(port);
  const int small = 16 * 1024;
  ::setsockopt(reader.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  ASSERT_TRUE(reader.send("GET /big.bin HTTP/1.1\r\nHost: localhost\r\n\r\n"));
  std::atomic<std::size_t> received{0};
  std::atomic<bool> ended{false};
  std::thread reading([&] {
    while (received < kSize + 1024) {
      const std::string got = reader.read_bytes(4096, 2s);
      if (got.empty()) break;
      received += got.size();
      std::this_thread::sleep_for(20ms);
    }
    ended = true;
  });
  const auto give_up = std::chrono::steady_clock::now() + 30s;
  while (received < 64 * 1024 && !ended && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(10ms);
  if (received < 64 * 1024) {
    ::shutdown(reader.fd(), SHUT_RDWR);
    reading.join();
    FAIL() << "the download did not start";
  }

  manifest::Service service = static_definition("web", port);
  service.shutdown_timeout = "1s";
  const Result<void> stopped = stop(service);
  // The port is free as the stop returns: nothing waits for the slow client any more.
  const bool free_at_once = port_is_free(port);
  EXPECT_TRUE(stopped) << stopped.error();
  EXPECT_TRUE(free_at_once);
  EXPECT_TRUE(capture_.contains(Level::Info, "Static server 'web' still had connections after 1s; closing them"))
      << ::testing::PrintToString(capture_.messages());
  EXPECT_TRUE(capture_.contains(Level::Debug, "Port " + std::to_string(port) + " successfully released for service 'web'"));
  EXPECT_FALSE(has_record("web"));
  EXPECT_TRUE(controller_->static_servers()->entries.empty());
  reading.join();
  EXPECT_TRUE(ended);
  EXPECT_LT(received.load(), kSize);  // cut off, not served to the end
}

}  // namespace
}  // namespace corvane::reconciler::controller::testing
