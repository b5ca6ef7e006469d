// The engine end to end through the library alone: a manifest file naming a binary service
// (test_child answering HTTP, with an HTTP check) and a static service that depends on it, both
// downloaded as archives from the test HTTP server; then status, an env override, stop, and a second
// engine on the same folders that restores the manifest.

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "manifest/service_overrides.hpp"
#include "orchestrator/lifecycle/lifecycle_fixture.hpp"
#include "reconciler/controller/controller_fixture.hpp"
#include "support/archive_builder.hpp"
#include "support/http_test_server.hpp"
#include "support/wait_until.hpp"
#include "utils/proc/own_network_namespace.hpp"
#include "utils/unique_fd.hpp"

namespace corvane::orchestrator::testing {
namespace {

using boost::asio::awaitable;
using reconciler::ServiceInstance;
using reconciler::ServiceState;
using corvane::reconciler::controller::testing::is_alive;
using corvane::reconciler::controller::testing::live_processes_mentioning;
using ::testing::Contains;
using ::testing::HasSubstr;

// Fixed ports: the test runs in a network namespace of its own.
constexpr std::uint16_t api_port = 18090;
constexpr std::uint16_t site_port = 18091;

// True when nothing listens on the port: a listener of our own can take it.
bool port_free(std::uint16_t port) {
  utils::UniqueFd probe(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const int one = 1;
  ::setsockopt(probe.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  return ::bind(probe.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(probe.get(), 1) == 0;
}

awaitable<Result<void>> append_piece(std::shared_ptr<std::string> body, std::string piece) {
  *body += piece;
  co_return Result<void>{};
}

class OrchestratorEndToEnd : public LifecycleFixture {
 protected:
  ~OrchestratorEndToEnd() override {
    if (HasFailure()) print_log();
    // The engines first, then whatever a failed test left running under the test's folder.
    for (auto& engine : engines_) {
      auto stop = [engine]() -> awaitable<void> { (void)co_await engine->stop(); };
      if (!run(stop())) ADD_FAILURE() << "engine did not stop";
    }
    engines_.clear();
    for (pid_t pid : live_processes_mentioning(root().string())) ::kill(pid, SIGKILL);
  }

  // What the engines logged at INFO and above, for a failure's report.
  void print_log() const {
    for (const log::Event& event : logs_.events()) {
      if (event.level == log::Level::Debug) continue;
      std::string line = fmt::format("{} {}", event.target, event.message);
      for (const log::EventField& field : event.fields) line += fmt::format(" {}={}", field.name, field.value);
      std::fprintf(stderr, "%s\n", line.c_str());
    }
  }

  config::OrchestratorConfig short_config() const {
    config::OrchestratorConfig config = default_config();
    config.reconcile_interval = "500ms";
    config.manifest_refresh_interval = "1s";
    config.ip_check_interval = "1s";
    config.forced_shutdown_timeout = "5s";
    return config;
  }

  std::string manifest_text(const corvane::testing::HttpTestServer& server) const {
    return fmt::format(R"(version: "e2e-1"
services:
  api:
    label: API
    source: {api}
    type: binary
    binary: bin/test_child
    port: {api_port}
    env:
      GREETING: hello
    args: ["serve-http", "{api_port}"]
    health_check:
      method: http
      endpoint: /health
      interval: 500ms
      timeout: 2s
  site:
    label: Site
    source: {site}
    type: static
    port: {site_port}
    depends_on: [api]
    health_check:
      method: http
      endpoint: /
      interval: 500ms
      timeout: 2s
)",
                       fmt::arg("api", server.url("/api.tar.gz")), fmt::arg("site", server.url("/site.tar.gz")),
                       fmt::arg("api_port", api_port), fmt::arg("site_port", site_port));
  }

  static awaitable<std::optional<ServiceInstance>> service(const core::Orchestrator& engine, std::string name) {
    co_return co_await engine.reconciler().get_service(std::move(name));
  }
  static bool up(const std::optional<ServiceInstance>& instance) {
    return instance && instance->status.state == ServiceState::Running &&
           instance->status.health.status.kind() == reconciler::HealthStatus::Kind::Healthy;
  }
  // Both services Running and healthy, the binary with a pid other than `not_pid`.
  static awaitable<bool> both_up(const core::Orchestrator& engine, std::optional<std::uint32_t> not_pid = std::nullopt) {
    const std::optional<ServiceInstance> api = co_await service(engine, "api");
    const std::optional<ServiceInstance> site = co_await service(engine, "site");
    co_return up(api) && up(site) && api->status.pid && api->status.pid != not_pid;
  }

  // Polls `probe` until it holds; false when it still does not after the suite's patience.
  static awaitable<bool> poll_until(std::function<awaitable<bool>()> probe) {
    co_return co_await corvane::testing::co_wait_until(std::move(probe), corvane::testing::patience, 20ms);
  }

  // The body of a 200 answer, or none.
  static awaitable<std::optional<std::string>> get(const core::Orchestrator& engine, std::string url) {
    auto body = std::make_shared<std::string>();
    utils::downloader::BodyConsumer consume = [body](std::string piece) { return append_piece(body, std::move(piece)); };
    auto answer =
        co_await engine.state()->http_client->fetch(std::move(url), corvane::testing::patience, std::move(consume));
    if (!answer || answer->head.status != 200 || answer->read_failure || answer->consumer_failure) co_return std::nullopt;
    co_return *body;
  }
  static std::string api_url() { return fmt::format("http://127.0.0.1:{}/", api_port); }

  fs::path record(const std::string& name) const { return root() / "data" / "services" / name / "instance.json"; }
};

TEST_F(OrchestratorEndToEnd, AManifestFileRunsOverridesStopsAndIsRestoredByTheNextEngine) {
  if (corvane::testing::rerun_in_own_network_namespace()) return;

  corvane::testing::HttpTestServer server;
  const std::string child = test_support::read_file(CORVANE_TEST_CHILD);
  server.on("/api.tar.gz", {.body = test_support::ArchiveBuilder().file("bin/test_child", child, 0755).tar_gz()});
  server.on("/site.tar.gz", {.body = test_support::ArchiveBuilder().file("index.html", "<p>site</p>").tar_gz()});
  const fs::path manifest_file = root() / "manifest.yaml";
  test_support::write_file(manifest_file, manifest_text(server));

  auto engine = make_engine(short_config());
  ASSERT_TRUE(engine);
  std::optional<manifest::Manifest> desired_before_stop;
  std::uint32_t restarted_pid = 0;

  auto body = [&]() -> awaitable<void> {
    // Phase 1: the manifest file, a start, then both services up.
    Result<manifest::Manifest> set = co_await engine->set_manifest_from_file(manifest_file.string());
    CO_ASSERT_TRUE(set.has_value());
    EXPECT_EQ(set->version, "e2e-1");
    EXPECT_EQ(set->source, manifest_file.string());
    Result<void> started = co_await engine->start();
    CO_ASSERT_TRUE(started.has_value());
    CO_ASSERT_TRUE(co_await poll_until([&] { return both_up(*engine); }));
    EXPECT_EQ(server.request_count("/api.tar.gz"), 1U);
    EXPECT_EQ(server.request_count("/site.tar.gz"), 1U);

    // Phase 2: the status counts both as running; the binary answers with its manifest env.
    const config::OrchestratorStatus status = co_await engine->get_status();
    EXPECT_EQ(status.status, config::OrchestratorStatusEnum::Running);
    EXPECT_EQ(status.reconciler.status, reconciler::ReconcilerStatusEnum::Running);
    EXPECT_EQ(status.reconciler.manifest_version, "e2e-1");
    EXPECT_EQ(status.reconciler.services_total, 2U);
    EXPECT_EQ(status.reconciler.services_running, 2U);
    EXPECT_EQ(status.reconciler.services_failed + status.reconciler.services_stopped +
                  status.reconciler.services_starting + status.reconciler.services_downloading,
              0U);
    EXPECT_TRUE(status.manifest_refresh_enabled);
    const std::optional<ServiceInstance> first = co_await service(*engine, "api");
    const std::uint32_t first_pid = *first->status.pid;
    const std::optional<std::string> first_answer = co_await get(*engine, api_url());
    CO_ASSERT_TRUE(first_answer.has_value());
    EXPECT_THAT(*first_answer, HasSubstr(fmt::format("pid {}\n", first_pid)));
    EXPECT_THAT(*first_answer, HasSubstr("\nGREETING=hello\n"));
    const std::optional<std::string> page = co_await get(*engine, fmt::format("http://127.0.0.1:{}/", site_port));
    EXPECT_EQ(page, "<p>site</p>");

    // Phase 3: an env override restarts the binary, which answers with the new value.
    auto overrides = manifest::service_overrides_from_json(R"({"api": {"env": {"GREETING": "overridden"}}})");
    CO_ASSERT_TRUE(overrides.has_value());
    Result<void> overridden = co_await engine->set_service_overrides(*overrides);
    CO_ASSERT_TRUE(overridden.has_value());
    CO_ASSERT_TRUE(co_await poll_until([&] { return both_up(*engine, first_pid); }));
    CO_ASSERT_TRUE(co_await poll_until([&]() -> awaitable<bool> { co_return !is_alive(static_cast<pid_t>(first_pid)); }));
    restarted_pid = *(co_await service(*engine, "api"))->status.pid;
    const std::optional<std::string> second_answer = co_await get(*engine, api_url());
    CO_ASSERT_TRUE(second_answer.has_value());
    EXPECT_THAT(*second_answer, HasSubstr(fmt::format("pid {}\n", restarted_pid)));
    EXPECT_THAT(*second_answer, HasSubstr("\nGREETING=overridden\n"));
    desired_before_stop = co_await engine->reconciler().get_manifest();

    // Phase 4: stop leaves no process, no record and no held port.
    Result<void> stopped = co_await engine->stop();
    CO_ASSERT_TRUE(stopped.has_value());
    CO_ASSERT_TRUE(co_await poll_until([&]() -> awaitable<bool> {
      co_return !is_alive(static_cast<pid_t>(restarted_pid)) && live_processes_mentioning(root().string()).empty();
    }));
    EXPECT_FALSE(fs::exists(record("api")));
    EXPECT_FALSE(fs::exists(record("site")));
    EXPECT_TRUE(port_free(api_port));
    EXPECT_TRUE(port_free(site_port));
    EXPECT_FALSE(co_await engine->is_running());
  };
  ASSERT_TRUE(run(body()));
  ASSERT_TRUE(desired_before_stop);
  EXPECT_EQ(desired_before_stop->services.at("api").config.as_binary()->env.at("GREETING"), "overridden");
  // Only what was applied counts: a copy the engine re-applied meanwhile carries its applied time.
  desired_before_stop->applied_at.reset();
  if (HasFailure()) return;

  // Phase 5: a second engine on the same folders restores the manifest at its start, and the
  // services come back with the override. The first one goes first, as its process would end: while
  // it exists it holds the data folder.
  engines_.clear();
  engine.reset();
  auto second = make_engine(short_config());
  ASSERT_TRUE(second);
  auto restore = [&]() -> awaitable<void> {
    Result<void> started = co_await second->start();
    CO_ASSERT_TRUE(started.has_value());
    // The restored copy carries the applied time of the history entry it came from.
    std::optional<manifest::Manifest> restored = co_await second->reconciler().get_manifest();
    CO_ASSERT_TRUE(restored.has_value());
    EXPECT_TRUE(restored->applied_at.has_value());
    restored->applied_at.reset();
    EXPECT_EQ(restored, desired_before_stop);
    CO_ASSERT_TRUE(co_await poll_until([&] { return both_up(*second, restarted_pid); }));
    const std::optional<std::string> answer = co_await get(*second, api_url());
    CO_ASSERT_TRUE(answer.has_value());
    EXPECT_THAT(*answer, HasSubstr("\nGREETING=overridden\n"));
    const config::OrchestratorStatus status = co_await second->get_status();
    EXPECT_EQ(status.reconciler.services_running, 2U);

    Result<void> stopped = co_await second->stop();
    CO_ASSERT_TRUE(stopped.has_value());
    CO_ASSERT_TRUE(co_await poll_until(
        [&]() -> awaitable<bool> { co_return live_processes_mentioning(root().string()).empty(); }));
    EXPECT_TRUE(port_free(api_port));
    EXPECT_TRUE(port_free(site_port));
  };
  ASSERT_TRUE(run(restore()));
  EXPECT_THAT(engine_messages(), Contains("Restoring manifest from history: version e2e-1"));
  EXPECT_THAT(engine_messages(), Contains("Successfully restored manifest with 2 services"));
}

}  // namespace
}  // namespace corvane::orchestrator::testing
