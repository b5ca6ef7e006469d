// A binary and a static service started by one controller, found again by the discovery of a new
// one on the same folders, as after an engine restart.

#include <signal.h>

#include <fmt/format.h>

#include "log/capture_sink.hpp"
#include "reconciler/controller/controller_fixture.hpp"
#include "reconciler/discovery/instance_discovery.hpp"
#include "proc/own_network_namespace.hpp"

namespace corvane::reconciler::discovery {
namespace {

namespace fs = std::filesystem;
using controller::testing::ControllerFixture;
using controller::testing::wait_until;
using log::Level;
using runtime::testing::run_with_deadline;
using namespace std::chrono_literals;

// Fixed ports: the test runs in a network namespace of its own.
constexpr std::uint16_t binary_port = 18080;
constexpr std::uint16_t static_port = 18081;

// static_service writes through controller_, so it may be called only while a controller exists;
// discover needs just the fixture's runtime_ and works on whichever store the given discovery was
// built with.
class DiscoveryEndToEnd : public ControllerFixture {
 protected:
  // Puts index.html below the controller's hash folder for this service before start is called, so
  // the content is already on disk. The port is set before hash_dir is asked, because the folder
  // is worked out from the service as passed in.
  manifest::Service static_service(const std::string& name) const {
    manifest::Service service;
    service.name = name;
    service.source = "http://127.0.0.1:9/" + name + ".tar.gz";
    manifest::StaticConfig config;
    config.port = static_port;
    service.config = config;
    const fs::path extracted = controller_->hash_dir(service) / "extracted";
    fs::create_directories(extracted);
    std::ofstream(extracted / "index.html") << "SITE";
    return service;
  }

  Result<ServiceInstanceMap> discover(InstanceDiscovery& discovery) {
    // Begins as an error, so a run that misses its deadline comes back as a failure and not as an
    // empty map.
    Result<ServiceInstanceMap> found = fail(CorvaneError::state("not run"));
    // The lambda captures nothing: its parameters are kept in the coroutine frame, while captures
    // would live in the lambda object.
    EXPECT_TRUE(run_with_deadline(runtime_, [](InstanceDiscovery& d, Result<ServiceInstanceMap>& out)
                                                -> boost::asio::awaitable<void> { out = co_await d.discover_all(); }(
                                                    discovery, found)));
    return found;
  }
};

TEST_F(DiscoveryEndToEnd, ANewEngineAdoptsWhatTheOldOneStartedAndCleansUpWhatDied) {
  // A true result ends the test at once; the fixed ports are used only in the run that gets false.
  if (corvane::testing::rerun_in_own_network_namespace()) return;
  manifest::Service api = binary_service("api", {"listen", std::to_string(binary_port), "forever"});
  api.config.as_binary()->port = binary_port;
  unpack(api);
  const manifest::Service web = static_service("web");

  const auto started_api = start(api);
  ASSERT_TRUE(started_api) << started_api.error();
  const auto started_web = start(web);
  ASSERT_TRUE(started_web) << started_web.error();
  // The first output line shows that the program is up before the controller that launched it goes
  // away.
  wait_for_lines(service_dir("api") / "stdout.log", 1);
  const auto pid = static_cast<pid_t>(*started_api->status.pid);

  // The old engine goes; its static server is kept running, as a server of a live engine would be.
  const std::shared_ptr<controller::StaticServers> serving = controller_->static_servers();
  // Operations must have given back their slots before the controller is destroyed on the next
  // line.
  EXPECT_TRUE(run_with_deadline(runtime_, controller_->operation_slots().wait_idle()));
  controller_.reset();

  // The new store opens the same data folder, so the records written by the old controller are all
  // that discovery has to go on.
  auto store = InstanceStore::create(root() / "data", runtime_.blocking_pool());
  ASSERT_TRUE(store);
  controller::ControllerRuntime settings{runtime_.executor(), runtime_.blocking_pool()};
  settings.log_relay = CORVANE_LOG_RELAY;
  controller_ = std::make_unique<controller::ServiceController>(*store, root() / "data", root() / "cache", settings);
  // Past the start-up grace, so a process that lost its port counts as gone.
  base::ManualClock clock(base::system_clock().now_utc().plus(5min).value(), std::chrono::steady_clock::now());
  InstanceDiscovery discovery(*store, DiscoverySettings{root() / "cache", runtime_.blocking_pool(), &clock});

  // Created after both starts, so it holds nothing that the first controller logged.
  log::CaptureSink logs;
  const auto found = discover(discovery);
  ASSERT_TRUE(found) << found.error();
  ASSERT_EQ(found->size(), 2u);
  // The same pid as at the start shows that the process was taken over and not launched again.
  EXPECT_EQ(found->at("api").status.pid, started_api->status.pid);
  EXPECT_EQ(found->at("api").status.port, binary_port);
  EXPECT_EQ(found->at("web").status.port, static_port);
  EXPECT_TRUE(logs.contains(Level::Info, fmt::format("Successfully adopted service 'api' (PID: Some({}), Port: Some({}))",
                                                     pid, binary_port)));
  EXPECT_TRUE(logs.contains(Level::Info, fmt::format("Successfully adopted service 'web' (PID: None, Port: Some({}))",
                                                     static_port)));

  // The negative pid signals the whole process group, which the launched process must lead for the
  // call to return 0.
  ASSERT_EQ(::kill(-pid, SIGKILL), 0);
  ASSERT_TRUE(wait_until([&] { return !controller::testing::is_alive(pid); }));
  // Drops the adoption lines, so the checks below can be met only by the second discovery.
  logs.clear();
  const auto after = discover(discovery);
  ASSERT_TRUE(after) << after.error();
  // The same discovery object now has to leave out the api service, while web stays because its
  // server is still held by serving.
  EXPECT_EQ(after->size(), 1u);
  EXPECT_EQ(after->count("web"), 1u);
  EXPECT_TRUE(logs.contains(Level::Warn, "Service 'api' is no longer running"));
  EXPECT_TRUE(logs.contains(Level::Info, "Cleaned up dead instance marker for service: api"));
  EXPECT_FALSE(fs::exists(service_dir("api") / "instance.json"));
  EXPECT_TRUE(fs::exists(service_dir("api") / "stdout.log")) << "the logs stay";
  EXPECT_TRUE(fs::exists(service_dir("web") / "instance.json"));

  {
    // The entries are copied under the read lock and cancelled only after the coroutine has ended
    // and let go of it, so no shutdown is triggered while the lock is held.
    std::vector<controller::StaticServerEntry> entries;
    EXPECT_TRUE(run_with_deadline(runtime_, [](std::shared_ptr<controller::StaticServers> servers,
                                               std::vector<controller::StaticServerEntry>& out)
                                                -> boost::asio::awaitable<void> {
      auto guard = co_await servers->lock.read();
      for (const auto& [name, entry] : servers->entries) out.push_back(entry);
    }(serving, entries)));
    for (const auto& entry : entries) entry.shutdown.cancel();
  }
}

}  // namespace
}  // namespace corvane::reconciler::discovery
