// The engine executable end to end: `corvane run` with a home folder of its own, driven over its
// REST API, with a binary and a static service fetched from a scripted server.

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "e2e/api_client.hpp"
#include "e2e/engine_process.hpp"
#include "e2e/processes.hpp"
#include "http/raw_http_client.hpp"
#include "support/archive_builder.hpp"
#include "support/http_test_server.hpp"
#include "support/temp_dir.hpp"
#include "proc/own_network_namespace.hpp"
#include "base/unique_fd.hpp"

namespace corvane::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Fixed ports: every test runs in a network namespace of its own. The API's is the engine's
// default, which it takes without --api-port.
constexpr std::uint16_t api_port = 7333;
constexpr std::uint16_t child_port = 18081;
constexpr std::uint16_t site_port = 18082;

// A binary service (test_child, which writes a line that is not UTF-8 and listens on its port)
// and a static site, both fetched from `server`.
std::string manifest_text(const std::string& version, const corvane::testing::HttpTestServer& server) {
  const json manifest = {
      {"version", version},
      {"services",
       {{"child",
         {{"label", "Child"},
          {"source", server.url("/child.tar.gz")},
          {"type", "binary"},
          {"binary", "bin/test_child"},
          {"port", child_port},
          {"args", {"invalid-utf8", "err-text", "warming up\n", "listen", std::to_string(child_port), "forever"}},
          {"health_check", {{"method", "tcp"}, {"port", child_port}}}}},
        {"site",
         {{"label", "Site"}, {"source", server.url("/site.tar.gz")}, {"type", "static"}, {"port", site_port}}}}}};
  return manifest.dump();
}

class CorvaneExecutable : public ::testing::Test {
 protected:
  // Whatever a failed test left of its services goes too (engines are gone by now).
  void TearDown() override {
    engines_.clear();
    for (const pid_t pid : live_processes_mentioning(temp_.path().string())) ::kill(pid, SIGKILL);
  }

  fs::path home() const { return temp_.path() / "home"; }
  fs::path data_dir() const { return home() / ".local" / "share" / "corvane"; }

  EngineProcess* launch(const std::vector<std::string>& args = {"run", "--api-enabled"}) {
    fs::create_directories(home());
    engines_.push_back(
        std::make_unique<EngineProcess>(home(), args, temp_.path() / fmt::format("engine-{}.log", ++launches_)));
    return engines_.back().get();
  }

  // Until /livez answers 200; false at once when the engine has ended.
  static bool api_comes_up(EngineProcess& engine, const ApiClient& api) {
    return eventually([&] { return !engine.running() || api.status("GET", "/livez") == 200; }) && engine.running();
  }

  json service(const std::string& name) const { return api_.get_json("/api/services/" + name); }
  std::string state_of(const std::string& name) const {
    const json found = service(name);
    return found.is_object() ? text_of(found["status"], "state") : "";
  }
  std::optional<pid_t> pid_of(const std::string& name) const {
    const json found = service(name);
    if (!found.is_object() || !found["status"].is_object() || !found["status"]["pid"].is_number()) return std::nullopt;
    return found["status"]["pid"].get<pid_t>();
  }
  // When the latest reconcile pass began, as the status reports it.
  std::string last_cycle() const {
    const json status = api_.get_json("/api/orchestrator/status");
    if (!status.is_object() || !status["reconciler"].is_object()) return "";
    return status["reconciler"]["last_reconciliation_at"].dump();
  }
  // Until a pass has begun after the call and ended: the loop has had its chance to act.
  bool one_full_cycle_passes() const {
    for (int begun = 0; begun < 2; ++begun) {
      const std::string before = last_cycle();
      if (!eventually([&] { return last_cycle() != before; })) return false;
    }
    return true;
  }

  void expect_not_alive() const {
    const auto livez = api_.call("GET", "/livez");
    ASSERT_TRUE(livez);
    EXPECT_EQ(livez->status, 503u);
    EXPECT_EQ(livez->body, "not alive\n");
  }

  // The messages of the log entries from one stream, in order.
  static std::vector<std::string> messages(const json& logs, const std::string& source) {
    std::vector<std::string> found;
    if (!logs.is_object() || !logs["data"].is_array()) return found;
    for (const json& entry : logs["data"]) {
      if (text_of(entry, "source") != source) continue;
      EXPECT_EQ(text_of(entry, "level"), source == "stdout" ? "info" : "error");
      found.push_back(text_of(entry, "message"));
    }
    return found;
  }

  corvane::testing::TempDir temp_{"corvane-e2e"};
  ApiClient api_{api_port};
  int launches_ = 0;
  std::vector<std::unique_ptr<EngineProcess>> engines_;
};

TEST_F(CorvaneExecutable, RunsServicesThroughTheApiAndStopsThemOnSigterm) {
  if (corvane::testing::rerun_in_own_network_namespace()) return;
  corvane::testing::HttpTestServer server;
  server.on("/child.tar.gz",
            {.body = test_support::ArchiveBuilder()
                         .file("bin/test_child", test_support::read_file(CORVANE_TEST_CHILD), 0755)
                         .tar_gz()});
  server.on("/site.tar.gz", {.body = test_support::ArchiveBuilder().file("index.html", "<h1>hello</h1>\n").tar_gz()});

  auto engine = launch();
  ASSERT_TRUE(api_comes_up(*engine, api_)) << engine->output();

  // With the reconcile loop stopped only the test starts services, so the first start surely is
  // the one that begins the download.
  ASSERT_EQ(api_.status("POST", "/api/orchestrator/stop"), 204u) << engine->output();
  expect_not_alive();

  const std::string first = manifest_text("1.0.0", server);
  EXPECT_EQ(api_.status("POST", "/api/manifest", first), 201u);
  const auto again = api_.call("POST", "/api/manifest", first);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 200u);
  EXPECT_EQ(text_of(again->json(), "version"), "1.0.0");

  // The binary: its archive is held, so the download is seen in progress.
  server.hold("/child.tar.gz");
  const auto start = api_.call("POST", "/api/services/child/start");
  ASSERT_TRUE(start);
  EXPECT_EQ(start->status, 422u);
  EXPECT_EQ(text_of(start->json(), "error"),
            "Failed to start service 'child': Service 'child' error: Failed to start: Service 'child' error: "
            "Download started in background");
  ASSERT_TRUE(server.wait_until_held("/child.tar.gz", 1));
  EXPECT_EQ(state_of("child"), "Downloading");
  server.release("/child.tar.gz");

  // The site: downloaded, then started by the user.
  const auto site_start = api_.call("POST", "/api/services/site/start");
  ASSERT_TRUE(site_start);
  EXPECT_EQ(site_start->status, 422u);
  EXPECT_THAT(text_of(site_start->json(), "error"), HasSubstr("Download started in background"));
  ASSERT_TRUE(eventually([&] { return state_of("site") == "Stopped"; }));
  EXPECT_EQ(api_.status("POST", "/api/services/site/start"), 204u) << engine->output();
  EXPECT_EQ(state_of("site"), "Running");
  const auto page = http::testing::fetch(site_port, "GET", "/index.html");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->body, "<h1>hello</h1>\n");

  // The loop, started again, brings up the binary.
  ASSERT_EQ(api_.status("POST", "/api/orchestrator/start"), 204u);
  ASSERT_TRUE(eventually([&] { return state_of("child") == "Running"; })) << engine->output();
  const std::optional<pid_t> first_pid = pid_of("child");
  ASSERT_TRUE(first_pid);

  json logs;
  ASSERT_TRUE(eventually([&] {
    logs = api_.get_json("/api/services/child/logs");
    return messages(logs, "stdout").size() >= 4 && !messages(logs, "stderr").empty();
  })) << logs.dump();
  EXPECT_THAT(messages(logs, "stdout"),
              ElementsAre("before", "\uFFFD\uFFFD\uFFFD not utf-8", "after", fmt::format("listening {}", child_port)));
  EXPECT_THAT(messages(logs, "stderr"), ElementsAre("warming up"));

  const auto health = api_.call("POST", "/api/services/child/healthcheck");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200u) << health->body;
  EXPECT_EQ(text_of(health->json(), "status"), "healthy") << health->body;

  // A stop by the user holds while the loop runs.
  EXPECT_EQ(api_.status("POST", "/api/services/child/stop"), 204u);
  EXPECT_TRUE(eventually([&] { return !is_alive(*first_pid); }));
  ASSERT_TRUE(one_full_cycle_passes());
  EXPECT_EQ(state_of("child"), "Stopped");
  EXPECT_FALSE(accepts_connections(child_port));

  // An override changes the binary's definition: the loop restarts it with the new environment.
  EXPECT_EQ(api_.status("POST", "/api/services/child/start"), 204u);
  const std::optional<pid_t> started_pid = pid_of("child");
  ASSERT_TRUE(started_pid);
  EXPECT_EQ(api_.status("POST", "/api/services/overrides", R"({"child": {"env": {"GREETING": "hello"}}})"), 204u);
  std::optional<pid_t> overridden_pid;
  ASSERT_TRUE(eventually([&] {
    overridden_pid = pid_of("child");
    return overridden_pid && *overridden_pid != *started_pid && state_of("child") == "Running";
  })) << engine->output();
  EXPECT_FALSE(is_alive(*started_pid));
  EXPECT_THAT(environment_of(*overridden_pid), Contains("GREETING=hello"));

  // Stopping the engine stops its instances; the data can then be reset.
  ASSERT_EQ(api_.status("POST", "/api/orchestrator/stop"), 204u);
  expect_not_alive();
  EXPECT_TRUE(eventually([&] { return live_processes_mentioning(temp_.path().string()).empty(); }));
  EXPECT_FALSE(accepts_connections(child_port));
  EXPECT_FALSE(accepts_connections(site_port));
  EXPECT_EQ(api_.status("POST", "/api/orchestrator/reset_data"), 204u);
  EXPECT_FALSE(fs::exists(data_dir() / "services" / "child"));
  EXPECT_EQ(api_.status("GET", "/api/manifest"), 404u) << "the history went with the data";

  // A manifest set now is the one a new engine process restores and runs.
  EXPECT_EQ(api_.status("POST", "/api/manifest", manifest_text("2.0.0", server)), 201u);
  ASSERT_TRUE(engine->signal(SIGTERM));
  EXPECT_EQ(engine->wait_for_exit(corvane::testing::patience), 0) << engine->output();
  EXPECT_FALSE(accepts_connections(api_port));

  auto restarted = launch();
  ASSERT_TRUE(api_comes_up(*restarted, api_)) << restarted->output();
  EXPECT_EQ(text_of(api_.get_json("/api/manifest"), "version"), "2.0.0");
  ASSERT_TRUE(eventually([&] { return state_of("child") == "Running" && state_of("site") == "Running"; }))
      << restarted->output();
  const std::optional<pid_t> last_pid = pid_of("child");
  ASSERT_TRUE(last_pid);

  // SIGTERM: the engine stops its instances itself, then ends with 0 and frees every port.
  ASSERT_TRUE(restarted->signal(SIGTERM));
  EXPECT_EQ(restarted->wait_for_exit(corvane::testing::patience), 0) << restarted->output();
  EXPECT_FALSE(is_alive(*last_pid));
  EXPECT_TRUE(eventually([&] { return live_processes_mentioning(temp_.path().string()).empty(); }));
  EXPECT_FALSE(accepts_connections(api_port));
  EXPECT_FALSE(accepts_connections(child_port));
  EXPECT_FALSE(accepts_connections(site_port));
  EXPECT_THAT(restarted->output(), HasSubstr("Orchestrator stopped successfully"));
}

TEST_F(CorvaneExecutable, EndsWithZeroOnASignalAndWithOneWhenTheApiCannotBind) {
  if (corvane::testing::rerun_in_own_network_namespace()) return;

  // Without --api-enabled nothing listens; the engine is up once its database exists.
  auto quiet = launch({"run"});
  ASSERT_TRUE(eventually([&] { return fs::exists(data_dir() / "corvane.db"); })) << quiet->output();
  EXPECT_FALSE(accepts_connections(api_port));
  ASSERT_TRUE(quiet->signal(SIGINT));
  EXPECT_EQ(quiet->wait_for_exit(corvane::testing::patience), 0) << quiet->output();

  // --api-port moves the API.
  auto moved = launch({"run", "--api-enabled", "--api-port", "7444"});
  ApiClient moved_api(7444);
  ASSERT_TRUE(api_comes_up(*moved, moved_api)) << moved->output();
  EXPECT_FALSE(accepts_connections(api_port));
  ASSERT_TRUE(moved->signal(SIGTERM));
  EXPECT_EQ(moved->wait_for_exit(corvane::testing::patience), 0) << moved->output();

  // --cors-origins replaces the shell's own origin with the listed ones. On a port of its own: the
  // connections it served would leave the default port in TIME_WAIT for the bind test below.
  auto cors = launch({"run", "--api-enabled", "--api-port", "7445", "--cors-origins",
                      " http://127.0.0.1:5173 , http://a.test"});
  ApiClient cors_api(7445);
  ASSERT_TRUE(api_comes_up(*cors, cors_api)) << cors->output();
  const auto allowed_origin = [](const std::string& origin) {
    const auto answer = http::testing::fetch(7445, "OPTIONS", "/api/services",
                                             {{"Origin", origin}, {"Access-Control-Request-Method", "POST"}});
    return answer ? answer->header("Access-Control-Allow-Origin").value_or("") : "no answer";
  };
  EXPECT_EQ(allowed_origin("http://127.0.0.1:5173"), "http://127.0.0.1:5173");
  EXPECT_EQ(allowed_origin("http://a.test"), "http://a.test");
  EXPECT_EQ(allowed_origin("corvane://localhost"), "");
  ASSERT_TRUE(cors->signal(SIGTERM));
  EXPECT_EQ(cors->wait_for_exit(corvane::testing::patience), 0) << cors->output();

  // Someone else holds the default port.
  base::UniqueFd holder(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(api_port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(holder.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(holder.get(), 8), 0);
  auto refused = launch();
  EXPECT_EQ(refused->wait_for_exit(corvane::testing::patience), 1) << refused->output();
  EXPECT_THAT(refused->output(), HasSubstr("API server error: "));
  EXPECT_THAT(refused->output(), HasSubstr("Orchestrator stopped successfully"));
}

}  // namespace
}  // namespace corvane::e2e
