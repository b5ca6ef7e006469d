#pragma once
// A fixture for tests that run the real `corvane run` on a folder of their own, with a manifest of
// test_child services whose archives come from a scripted server, driven over the REST API and by
// signals. Whatever a test starts goes at its end: engines, their services and log relays, and the
// test's own processes.

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "e2e/api_client.hpp"
#include "e2e/engine_process.hpp"
#include "e2e/processes.hpp"
#include "support/archive_builder.hpp"
#include "support/http_test_server.hpp"
#include "support/temp_dir.hpp"
#include "base/unique_fd.hpp"

namespace corvane::e2e {

// One test_child service: it runs `actions` (see test_child.cpp) and is checked on its port.
struct ChildService {
  std::string name;
  std::uint16_t port = 0;
  std::vector<std::string> actions;
  std::string shutdown_timeout = "2s";
  std::string archive_path = "/test_child.tar.gz";
  std::string binary = "bin/test_child";
};

// A test_child service that listens on `port`, after `before` and before `after`.
inline ChildService listening_child(std::string name, std::uint16_t port, std::vector<std::string> before = {},
                                    std::vector<std::string> after = {"forever"}) {
  ChildService service{.name = std::move(name), .port = port};
  service.actions = std::move(before);
  service.actions.push_back("listen");
  service.actions.push_back(std::to_string(port));
  service.actions.insert(service.actions.end(), after.begin(), after.end());
  return service;
}

// A port nobody listens on now; in the test's own network namespace nobody else takes it.
inline std::uint16_t free_tcp_port() {
  base::UniqueFd probe(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (::bind(probe.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(probe.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    return 0;
  }
  return ntohs(address.sin_port);
}

// test_child packed as a service archive.
inline std::string test_child_archive() {
  return test_support::ArchiveBuilder()
      .file("bin/test_child", test_support::read_file(CORVANE_TEST_CHILD), 0755)
      .tar_gz();
}

class EngineHarness : public ::testing::Test {
 protected:
  // Engines first (each is stopped or killed and reaped), then anything of the test's folder that
  // outlived them: services and relays of an engine killed with SIGKILL.
  void TearDown() override {
    engines_.clear();
    for (int round = 0; round < 3; ++round) {
      const auto left = live_processes_mentioning(temp_.path().string());
      if (left.empty()) break;
      for (const pid_t pid : left) ::kill(pid, SIGKILL);
      eventually([&] { return live_processes_mentioning(temp_.path().string()).empty(); });
    }
    server_.reset();
  }

  std::filesystem::path home() const { return temp_.path() / "home"; }
  std::filesystem::path data_dir() const { return home() / ".local" / "share" / "corvane"; }
  std::filesystem::path cache_dir() const { return home() / ".cache" / "corvane"; }
  // Where a service's record and logs live.
  std::filesystem::path service_dir(const std::string& name) const { return data_dir() / "services" / name; }

  // The scripted server, made on first use with test_child's archive in place.
  corvane::testing::HttpTestServer& server() {
    if (!server_) {
      server_ = std::make_unique<corvane::testing::HttpTestServer>();
      server_->on("/test_child.tar.gz", {.body = test_child_archive()});
    }
    return *server_;
  }

  // Starts an engine on the test's folders and waits for its API; null (with a failure) when it
  // does not come up.
  EngineProcess* launch() {
    if (api_port_ == 0) {
      api_port_ = free_tcp_port();
      api_ = ApiClient(api_port_);
    }
    std::filesystem::create_directories(home());
    engines_.push_back(std::make_unique<EngineProcess>(
        home(), std::vector<std::string>{"run", "--api-enabled", "--api-port", std::to_string(api_port_)},
        temp_.path() / fmt::format("engine-{}.log", engines_.size() + 1)));
    EngineProcess* engine = engines_.back().get();
    const bool up = eventually([&] { return !engine->running() || api_.status("GET", "/livez") == 200; }) &&
                    engine->running();
    if (!up) {
      ADD_FAILURE() << "the engine did not come up:\n" << engine->output();
      return nullptr;
    }
    return engine;
  }

  // SIGKILL, and waits until it is reaped.
  static void kill_hard(EngineProcess& engine) {
    ASSERT_TRUE(engine.signal(SIGKILL));
    ASSERT_EQ(engine.wait_for_exit(corvane::testing::patience), 128 + SIGKILL);
  }

  std::string manifest_text(const std::vector<ChildService>& services, const std::string& version = "1.0.0") {
    nlohmann::json entries = nlohmann::json::object();
    for (const ChildService& service : services) {
      entries[service.name] = {{"label", service.name},
                               {"source", server().url(service.archive_path)},
                               {"type", "binary"},
                               {"binary", service.binary},
                               {"port", service.port},
                               {"args", service.actions},
                               {"shutdown_timeout", service.shutdown_timeout},
                               {"health_check", {{"method", "tcp"}, {"port", service.port}}}};
    }
    return nlohmann::json{{"version", version}, {"services", entries}}.dump();
  }

  // Sets the manifest through the API; true when the engine took it.
  bool set_manifest(const std::vector<ChildService>& services, const std::string& version = "1.0.0") {
    const unsigned status = api_.status("POST", "/api/manifest", manifest_text(services, version));
    return status == 200 || status == 201;
  }

  std::string state_of(const std::string& name) const {
    const nlohmann::json found = api_.get_json("/api/services/" + name);
    return found.is_object() ? text_of(found["status"], "state") : "";
  }
  std::optional<pid_t> pid_of(const std::string& name) const {
    const nlohmann::json found = api_.get_json("/api/services/" + name);
    if (!found.is_object() || !found["status"].is_object() || !found["status"]["pid"].is_number()) return std::nullopt;
    return found["status"]["pid"].get<pid_t>();
  }

  // Each service's pid once all of them are Running with a process that holds its port; empty
  // when `limit` passes first.
  std::map<std::string, pid_t> wait_until_all_serve(const std::vector<ChildService>& services,
                                                    std::chrono::seconds limit = corvane::testing::patience) const {
    std::map<std::string, pid_t> pids;
    const bool all = eventually(
        [&] {
          pids.clear();
          for (const ChildService& service : services) {
            const std::optional<pid_t> pid = pid_of(service.name);
            if (!pid || state_of(service.name) != "Running" || port_holders(service.port).empty()) return false;
            pids[service.name] = *pid;
          }
          return true;
        },
        limit);
    if (!all) pids.clear();
    return pids;
  }

  // How often the engine reported that it spawned the service.
  static int start_count(const EngineProcess& engine, const std::string& name) {
    const std::string output = engine.output();
    const std::string needle = fmt::format("Started binary service '{}' with PID", name);
    int count = 0;
    for (auto at = output.find(needle); at != std::string::npos; at = output.find(needle, at + 1)) ++count;
    return count;
  }

  // Until a reconcile pass has begun after the call and ended.
  bool one_full_cycle_passes() const {
    auto last_cycle = [&] {
      const nlohmann::json status = api_.get_json("/api/orchestrator/status");
      if (!status.is_object() || !status["reconciler"].is_object()) return std::string();
      return status["reconciler"]["last_reconciliation_at"].dump();
    };
    for (int begun = 0; begun < 2; ++begun) {
      const std::string before = last_cycle();
      if (!eventually([&] { return last_cycle() != before; })) return false;
    }
    return true;
  }

  // Every engine's output, for failure messages.
  std::string engine_output() const {
    std::string all;
    for (const auto& engine : engines_) all += "--- engine ---\n" + engine->output();
    return all;
  }

  corvane::testing::TempDir temp_{"corvane-e2e"};
  std::uint16_t api_port_ = 0;
  ApiClient api_{0};
  std::unique_ptr<corvane::testing::HttpTestServer> server_;
  std::vector<std::unique_ptr<EngineProcess>> engines_;
};

}  // namespace corvane::e2e
