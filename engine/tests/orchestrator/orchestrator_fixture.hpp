#pragma once
// What the engine facade's tests share: an engine over fresh data and cache folders with a
// scripted LAN address and home directory, a runtime to drive it, and small manifests.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/steady_timer.hpp>
#include <gtest/gtest.h>

#include "log/capture_sink.hpp"
#include "manifest/manifest.hpp"
#include "orchestrator/core/orchestrator.hpp"
#include "support/temp_dir.hpp"
#include "support/wait_until.hpp"
#include "base/clock.hpp"
#include "network/network_source.hpp"
#include "runtime/run_with_deadline.hpp"
#include "runtime/runtime.hpp"

namespace corvane::orchestrator::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using runtime::testing::eventually;

// A LAN address the test sets; none means the machine has no network.
class ScriptedNetwork final : public network::NetworkSource {
 public:
  void set(std::optional<std::string> address) {
    std::lock_guard lock(mutex_);
    address_ = std::move(address);
  }
  std::optional<std::string> route_table() const override { return std::nullopt; }
  std::vector<network::InterfaceAddress> interface_addresses() const override { return {}; }
  std::optional<std::string> outbound_ipv4() const override {
    std::lock_guard lock(mutex_);
    return address_;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> address_ = "192.168.1.20";
};

class FixedEnvironment final : public config::Environment {
 public:
  explicit FixedEnvironment(std::optional<fs::path> home) : home_(std::move(home)) {}
  std::optional<std::string> variable(std::string_view name) const override {
    if (name == "HOME" && home_) return home_->string();
    return std::nullopt;
  }
  std::optional<fs::path> password_home() const override { return home_; }

 private:
  std::optional<fs::path> home_;
};

inline manifest::Manifest parse_manifest(const std::string& text) {
  auto manifest = manifest::Manifest::from_string(text);
  EXPECT_TRUE(manifest) << manifest.error().to_string();
  return manifest ? *manifest : manifest::Manifest{};
}

// A binary service per name; its environment shows the LAN address it was rendered with. The
// sources lead nowhere: these engines never reconcile long enough to download them.
inline manifest::Manifest sample_manifest(const std::string& version, const std::vector<std::string>& names = {"api"}) {
  std::string services;
  for (const std::string& name : names) {
    if (!services.empty()) services += ",";
    services += "\"" + name + "\": {\"label\": \"\", \"source\": \"http://127.0.0.1:9/" + name +
                ".tar.gz\", \"type\": \"binary\", \"binary\": \"bin/" + name +
                "\", \"env\": {\"LAN\": \"{{HostLanIp}}\", \"HOME_DIR\": \"{{HostHomeDir}}\"}}";
  }
  return parse_manifest("{\"version\": \"" + version + "\", \"services\": {" + services + "}}");
}

class OrchestratorFixture : public ::testing::Test {
 protected:
  ~OrchestratorFixture() override {
    for (auto& engine : engines_) {
      auto stop = [engine]() -> boost::asio::awaitable<void> {
        (void)co_await engine->stop();
        // On a busy machine a cycle can begin a download of a sample source; one still running
        // when the runtime goes would leave its task unfreed, which the leak checker reports.
        const std::optional<manifest::Manifest> desired = co_await engine->reconciler().get_manifest();
        if (!desired) co_return;
        const auto& controller = engine->reconciler().state()->controller;
        for (const auto& [name, service] : desired->services) {
          auto settled = [&]() -> boost::asio::awaitable<bool> { co_return !co_await controller->is_downloading(name); };
          co_await corvane::testing::co_wait_until(settled);
        }
      };
      if (!runtime::testing::run_with_deadline(runtime_, stop())) ADD_FAILURE() << "engine did not stop";
    }
    engines_.clear();
  }

  config::OrchestratorConfig default_config() const {
    config::OrchestratorConfig config;
    config.data_dir = temp_.path() / "data";
    config.cache_dir = temp_.path() / "cache";
    return config;
  }

  core::OrchestratorRuntime engine_runtime() {
    core::OrchestratorRuntime runtime{runtime_.executor(), runtime_.blocking_pool()};
    runtime.network = &network_;
    runtime.environment = &environment_;
    runtime.adjust_reconciler = [](reconciler::reconciler::ReconcilerRuntime& settings) {
      settings.log_relay = CORVANE_LOG_RELAY;
    };
    // A test server on a busy machine may answer later than the product's 3 s.
    runtime.manifest_url_timeout = corvane::testing::patience;
    return runtime;
  }

  // A new engine; stopped at the end of the test.
  std::shared_ptr<core::Orchestrator> make_engine(config::OrchestratorConfig config) {
    return make_engine(std::move(config), engine_runtime());
  }
  std::shared_ptr<core::Orchestrator> make_engine(config::OrchestratorConfig config, core::OrchestratorRuntime runtime) {
    std::shared_ptr<core::Orchestrator> engine;
    auto build = [&]() -> boost::asio::awaitable<void> {
      auto built = co_await core::Orchestrator::with_config(std::move(config), std::move(runtime));
      if (!built) {
        ADD_FAILURE() << built.error().to_string();
        co_return;
      }
      engine = std::make_shared<core::Orchestrator>(std::move(*built));
    };
    EXPECT_TRUE(run(build()));
    if (engine) engines_.push_back(engine);
    return engine;
  }
  std::shared_ptr<core::Orchestrator> make_engine() { return make_engine(default_config()); }

  [[nodiscard]] bool run(boost::asio::awaitable<void> body,
                         std::chrono::seconds deadline = runtime::testing::overall_deadline) {
    return runtime::testing::run_with_deadline(runtime_, std::move(body), deadline);
  }

  // The desired manifest the reconciler holds now.
  std::optional<manifest::Manifest> desired(const core::Orchestrator& engine) {
    std::optional<manifest::Manifest> found;
    auto read = [&]() -> boost::asio::awaitable<void> { found = co_await engine.reconciler().get_manifest(); };
    EXPECT_TRUE(run(read()));
    return found;
  }

  const fs::path& root() const { return temp_.path(); }

  // First, so it goes last: whatever task frames remain are destroyed with it.
  runtime::Runtime runtime_;
  corvane::testing::TempDir temp_{"corvane-orchestrator"};
  ScriptedNetwork network_;
  FixedEnvironment environment_{fs::path("/home/ada")};
  // Here rather than in a test's own fixture: the engines use it until the destructor stops them.
  base::ManualClock clock_;
  std::vector<std::shared_ptr<core::Orchestrator>> engines_;
};

}  // namespace corvane::orchestrator::testing
