#pragma once
// The service-control routes in front of an engine whose desired manifest and instance records the
// test sets directly, with the engine's stop waits shortened. No reconcile loop runs.

#include <chrono>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/api_fixture.hpp"
#include "reconciler/controller/download_result.hpp"
#include "reconciler/sample_markers.hpp"
#include "support/sample_services.hpp"
#include "support/wait_until.hpp"

namespace corvane::api::testing {

namespace fs = std::filesystem;
using corvane::testing::binary_service;
using corvane::testing::static_service;
using namespace std::chrono_literals;
using nlohmann::json;

class ServiceControlFixture : public ApiFixture {
 protected:
  void SetUp() override {
    orchestrator::core::OrchestratorRuntime runtime = engine_runtime();
    const base::Clock* reconciler_clock = manual_clock_ ? &clock_ : &base::system_clock();
    runtime.adjust_reconciler = [reconciler_clock](reconciler::reconciler::ReconcilerRuntime& settings) {
      settings.log_relay = CORVANE_LOG_RELAY;
      settings.clock = reconciler_clock;
      // A deadline: a killed child on a busy machine may take long to let its port go.
      settings.stop.port_release_timeout = corvane::testing::patience;
      settings.stop.port_poll_interval = 10ms;
    };
    use_engine(make_engine(default_config(), std::move(runtime)));
  }

  // Set before SetUp: the reconciler reads clock_. Processes' start times must match their
  // records, so only tests without children may stop time.
  bool manual_clock_ = false;

  const reconciler::reconciler::Reconciler& reconciler() { return engine()->reconciler(); }
  reconciler::reconciler::ReconcilerState& reconciler_state() { return *reconciler().state(); }
  fs::path data_dir() const { return root() / "data"; }
  fs::path service_dir(const std::string& name) const { return data_dir() / "services" / name; }

  // Runs `task` on the engine's runtime and returns its value.
  template <class T>
  T await(boost::asio::awaitable<T> task) {
    std::optional<T> value;
    auto body = [&]() -> boost::asio::awaitable<void> {
      T result = co_await std::move(task);
      value.emplace(std::move(result));
    };
    EXPECT_TRUE(run(body()));
    if (!value) throw std::runtime_error("engine call did not finish");
    return std::move(*value);
  }
  void await_void(boost::asio::awaitable<void> task) { EXPECT_TRUE(run(std::move(task))); }

  // Becomes the desired manifest as it stands: no pipeline, no history.
  void set_desired(std::vector<manifest::Service> services) {
    manifest::Manifest desired;
    desired.version = "1.0";
    for (manifest::Service& service : services) {
      std::string key = service.name;
      desired.services.emplace(std::move(key), std::move(service));
    }
    await_void(reconciler().set_manifest(std::move(desired)));
  }

  void save_record(reconciler::InstanceMarker marker) {
    auto saved = await(reconciler_state().store->save(std::move(marker)));
    ASSERT_TRUE(saved) << saved.error().to_string();
  }
  std::optional<reconciler::InstanceMarker> load_record(const std::string& name) {
    auto loaded = await(reconciler_state().store->load(name));
    EXPECT_TRUE(loaded) << loaded.error().to_string();
    return loaded ? *loaded : std::nullopt;
  }
  // A record of a binary instance whose process is long gone (its start time is not the pid's),
  // listening on `port`.
  static reconciler::InstanceMarker dead_binary_record(const std::string& name, std::uint16_t port) {
    reconciler::InstanceMarker marker = corvane::reconciler::testing::binary_marker(name);
    marker.process->port = port;
    return marker;
  }

  void set_downloading(const std::string& name) {
    await_void(reconciler_state().controller->set_download_result(name, reconciler::controller::DownloadInProgress{}));
    planted_downloads_.push_back(name);
  }
  // A planted mark has no download behind it that could ever end it; the engine's teardown waits
  // for running downloads, so the marks go first.
  void TearDown() override {
    for (const std::string& name : planted_downloads_) {
      await_void(reconciler_state().controller->clear_download_result(name));
    }
  }
  bool downloading(const std::string& name) { return await(reconciler_state().controller->is_downloading(name)); }
  bool stopped_by_user(const std::string& name) {
    auto read = [](reconciler::reconciler::ReconcilerState& state, std::string wanted) -> boost::asio::awaitable<bool> {
      auto hold = co_await state.user_stopped.lock.read();
      co_return state.user_stopped.value.contains(wanted);
    };
    return await(read(reconciler_state(), name));
  }

  // The static service's content, as a finished download leaves it.
  void unpack(const manifest::Service& service) {
    const fs::path extracted = reconciler_state().controller->hash_dir(service) / "extracted";
    fs::create_directories(extracted);
    std::ofstream(extracted / "index.html") << "<p>hi</p>";
  }

  static json parse(const Answer& answer) { return json::parse(answer.body); }

  static bool wait_until(const std::function<bool()>& condition,
                         std::chrono::milliseconds limit = corvane::testing::patience) {
    return corvane::testing::wait_until(condition, limit);
  }

 private:
  std::vector<std::string> planted_downloads_;
};

}  // namespace corvane::api::testing
