/*
 * Starts static services against a real controller and checks what each start leaves behind: a
 * listening server, an entry in the controller's server table and an instance record. The helpers
 * run coroutines to completion on the fixture's runtime under a deadline, so the tests read as
 * plain sequential code. Content has to be unpacked before a start, or the start answers that a
 * download has begun. Some tests go through the whole start, others call the static branch alone,
 * which skips the port pre-check.
 */
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "http/raw_http_client.hpp"
#include "log/capture_sink.hpp"
#include "reconciler/controller/controller_fixture.hpp"

namespace corvane::reconciler::controller {
namespace {

namespace fs = std::filesystem;
using testing::ControllerFixture;
using testing::wait_until;
using runtime::testing::run_with_deadline;

class StartStatic : public ControllerFixture {
 protected:
  // Port 0 lets the system choose; the record and the status then name the bound port.
  static manifest::Service static_service(const std::string& name, std::uint16_t port = 0) {
    // The source only has to be well formed where the test unpacks content itself, because such a
    // start finds the content in place and downloads nothing.
    manifest::Service service;
    service.name = name;
    service.source = "http://127.0.0.1:9/" + name + ".tar.gz";
    manifest::StaticConfig config;
    config.port = port;
    config.root_path = "app";
    config.runtime_config = {{"MODE", "demo"}};
    service.config = config;
    return service;
  }

  // Puts one page into the `extracted` folder under the service's hash folder, where the start
  // looks before it downloads. Call it with the same definition that is started later, since the
  // folder is derived from that definition.
  fs::path unpack_site(const manifest::Service& service) const {
    const fs::path extracted = controller_->hash_dir(service) / "extracted";
    fs::create_directories(extracted);
    std::ofstream(extracted / "index.html") << "SITE";
    return extracted;
  }

  // Calls the static branch directly, without the port pre-check that a whole start makes first.
  // The result begins as a failure, so a run that misses its deadline cannot pass for a successful
  // start.
  Result<StaticInfo> start_static(const manifest::Service& service) {
    Result<StaticInfo> result = fail(CorvaneError::state("not run"));
    EXPECT_TRUE(run_with_deadline(runtime_, [&]() -> boost::asio::awaitable<void> {
      result = co_await controller_->start_static(service);
    }()));
    return result;
  }

  // The entry's task and token, if the service has one.
  std::optional<StaticServerEntry> entry(const std::string& name) {
    // The entry is copied out under the table's read lock. The copy still reaches the same task
    // and token after the table entry has been replaced.
    std::optional<StaticServerEntry> found;
    EXPECT_TRUE(run_with_deadline(runtime_, [&]() -> boost::asio::awaitable<void> {
      auto read = co_await controller_->static_servers()->lock.read();
      auto it = controller_->static_servers()->entries.find(name);
      if (it != controller_->static_servers()->entries.end()) found.emplace(it->second);
    }()));
    return found;
  }

  // A failed load and a missing record both come back as an empty optional.
  std::optional<InstanceMarker> record(const std::string& name) {
    std::optional<InstanceMarker> found;
    EXPECT_TRUE(run_with_deadline(runtime_, [&]() -> boost::asio::awaitable<void> {
      auto loaded = co_await store_->load(name);
      if (loaded) found = *loaded;
    }()));
    return found;
  }

  // Gives the body alone; the status code is dropped, and no answer at all gives an empty
  // optional.
  static std::optional<std::string> page(std::uint16_t port, const std::string& target) {
    auto answer = http::testing::fetch(port, "GET", target);
    if (!answer) return std::nullopt;
    return answer->body;
  }
};

TEST_F(StartStatic, ServesTheContentRegistersTheServerAndSavesTheRecord) {
  const manifest::Service web = static_service("web");
  const fs::path extracted = unpack_site(web);
  log::CaptureSink logs;

  Result<ServiceInstance> started = start(web);
  ASSERT_TRUE(started) << started.error();
  const std::uint16_t port = *started->status.port;
  ASSERT_NE(port, 0);
  EXPECT_EQ(started->status.state, ServiceState::Running);
  // The server is a task on the runtime, not a child process, so there is no pid to report.
  EXPECT_FALSE(started->status.pid);

  // Listening before the start returned.
  EXPECT_EQ(page(port, "/app/"), "SITE");
  // The generated config sits at the server's root, not below `/app/` where the content is
  // mounted.
  EXPECT_EQ(page(port, "/config.json"), R"({"MODE":"demo"})");

  std::optional<InstanceMarker> saved = record("web");
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->service_type, "static");
  ASSERT_TRUE(saved->static_info);
  EXPECT_EQ(saved->static_info->port, port);
  EXPECT_EQ(saved->static_info->extracted_path, extracted);
  EXPECT_EQ(saved->static_info->root_path, "app");
  EXPECT_EQ(saved->static_info->mounted_at, *started->status.started_at);
  // Both log lines name the configured port 0, while the record and the status name the port that
  // was bound.
  EXPECT_TRUE(logs.contains(log::Level::Info, "Starting static HTTP server for 'web' on port 0 at path 'app'"));
  EXPECT_TRUE(logs.contains(log::Level::Info, "Static service 'web' started successfully on port 0"));

  std::optional<StaticServerEntry> server = entry("web");
  ASSERT_TRUE(server);
  // Cancelling through the copied token stops the real server. The connection is tried only once
  // the task is done, because until then the listener may still accept.
  server->shutdown.cancel();
  EXPECT_TRUE(wait_until([&] { return server->task.done(); }));
  http::testing::RawConnection refused(port);
  EXPECT_FALSE(refused.connected());
}

TEST_F(StartStatic, APortTakenSinceThePreCheckFailsTheStartAndRegistersNothing) {
  // Held on the loopback address: binding all interfaces on the same port then fails.
  boost::asio::io_context io;
  // The acceptor gets a free port from the system and holds it to the end of the test, so both
  // starts below meet the same conflict.
  boost::asio::ip::tcp::acceptor holder(io, {boost::asio::ip::address_v4::loopback(), 0});
  const std::uint16_t port = holder.local_endpoint().port();
  const manifest::Service web = static_service("web", port);
  unpack_site(web);
  log::CaptureSink logs;

  Result<StaticInfo> branch = start_static(web);
  ASSERT_FALSE(branch);
  const std::string bind_failure =
      fmt::format("Failed to bind static server to 0.0.0.0:{}: Address already in use (os error 98)", port);
  EXPECT_EQ(branch.error(), CorvaneError::service("web", bind_failure));
  EXPECT_TRUE(logs.contains(log::Level::Warn, bind_failure));
  EXPECT_FALSE(entry("web"));

  // Through the whole start the pre-check already sees the port taken; no record either way.
  Result<ServiceInstance> started = start(web);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().to_string(),
            fmt::format("Service 'web' error: Port {} is already in use by an unknown process", port));
  EXPECT_FALSE(record("web"));
  EXPECT_FALSE(entry("web"));
}

TEST_F(StartStatic, ASecondStartReplacesTheEntryAndStopsTheOldServer) {
  const manifest::Service web = static_service("web");
  unpack_site(web);
  Result<StaticInfo> first = start_static(web);
  ASSERT_TRUE(first) << first.error();
  // Taken before the second start, which overwrites the table entry; afterwards this copy is the
  // only way for the test to watch the first server end.
  std::optional<StaticServerEntry> old = entry("web");
  ASSERT_TRUE(old);

  Result<StaticInfo> second = start_static(web);
  ASSERT_TRUE(second) << second.error();
  // Both starts ask for port 0, so the new server never has to wait for the old one's port.
  EXPECT_TRUE(wait_until([&] { return old->task.done(); }));
  EXPECT_EQ(page(second->port, "/app/"), "SITE");
  std::optional<StaticServerEntry> current = entry("web");
  ASSERT_TRUE(current);
  EXPECT_FALSE(current->task.done());
  current->shutdown.cancel();
  EXPECT_TRUE(wait_until([&] { return current->task.done(); }));
}

TEST_F(StartStatic, RefusesBinaryServicesAndPassesDownloadAnswersOn) {
  manifest::Service binary = binary_service("tool", {});
  Result<StaticInfo> refused = start_static(binary);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), CorvaneError::service("tool", "Not a static service"));

  // Nothing unpacked yet: the download starts in the background and the start says so.
  Result<StaticInfo> downloading = start_static(static_service("web"));
  // A download under way is reported as an error, so a caller has to start again later; nothing is
  // registered in the meantime.
  ASSERT_FALSE(downloading);
  EXPECT_EQ(downloading.error(), CorvaneError::service("web", "Download started in background"));
  EXPECT_FALSE(entry("web"));
}

}  // namespace
}  // namespace corvane::reconciler::controller
