/*
 * Runs the startup task for an installed external service and checks what it tells the page and
 * what it leaves in the shared state. A fake application collects the events, and the platform
 * services answer from lambdas. The two cases differ in the outcome of the wait for health, which
 * decides whether the last event is service:ready or service:error. In both, the mode stays
 * external and no engine is created.
 */
#include "shell/startup_task.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "runtime/runtime.hpp"

namespace {

using app_lib::service_mode::ServiceMode;

// Records the events the task sends; nothing here needs a window.
class StartupTaskFakeApp : public app_lib::AppHandle {
 public:
  // Joins name and payload with one space. The payload is JSON text, so a string keeps its quotes,
  // as in service:mode "external".
  void emit(std::string_view event, std::string_view payload_json) const override {
    std::lock_guard lock(mutex_);
    events_.emplace_back(std::string(event) + " " + std::string(payload_json));
  }
  std::future<app_lib::DialogAnswer> ask(app_lib::DialogRequest) const override { return {}; }
  void post_to_main(std::function<void()> work) const override { work(); }
  std::filesystem::path resource_dir() const override { return {}; }
  void present_main_window() const override {}
  void prepare_restart() const override {}

  std::vector<std::string> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  // Mutable because emit() is const in the interface but still has to lock and append.
  mutable std::mutex mutex_;
  mutable std::vector<std::string> events_;
};

struct StartupTaskExternalCase {
  const char* name;
  // What the wait for health returns; a default-constructed value means success.
  app_lib::ServiceOutcome healthy;
  std::vector<std::string> events;
};

TEST(ShellStartupTaskExternal, WatchesTheInstalledEngineAndCreatesNone) {
  const std::vector<StartupTaskExternalCase> cases = {
      {"healthy",
       {},
       {R"(service:mode "external")", R"(service:starting "Connecting to external Corvane...")",
        R"(service:ready "External Corvane is ready!")"}},
      {"never healthy",
       tl::unexpected(std::string("Service failed to become healthy within 10 seconds")),
       {R"(service:mode "external")", R"(service:starting "Connecting to external Corvane...")",
        R"(service:error "External service not healthy: Service failed to become healthy within 10 seconds")"}},
  };
  corvane::runtime::Runtime runtime;
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    StartupTaskFakeApp app;
    app_lib::PlatformServices services;
    // Both cases pass detection, so the mode is external each time. The "never healthy" case fails
    // only in the later wait, after the mode has been announced.
    services.is_service_installed = [] { return tl::expected<bool, std::string>(true); };
    services.is_daemon_healthy = [] { return true; };
    const app_lib::AppHandle* waited_with = nullptr;
    // Keeps the handle it was given so that the test can compare it with the fake application.
    services.wait_for_daemon_healthy = [&](const app_lib::AppHandle* handle) {
      waited_with = handle;
      return test.healthy;
    };
    app_lib::StateSlots slots;
    std::vector<ServiceMode> decided;
    app_lib::StartupTask task{runtime, app, services, slots, [&](ServiceMode mode) { decided.push_back(mode); }};
    // Removes the pause before detection, which would only slow the test down.
    task.detection_delay = std::chrono::milliseconds(0);
    // The lambdas hold references to locals of this loop pass. Waiting on the future keeps those
    // alive until the task is done, and an exception from the task would be rethrown here.
    boost::asio::co_spawn(runtime.executor(), app_lib::run_startup_task(std::move(task)), boost::asio::use_future)
        .get();

    EXPECT_EQ(app.events(), test.events);
    // Exactly one decision, even when the service never becomes healthy: the task does not fall
    // back to embedded mode.
    EXPECT_EQ(decided, std::vector<ServiceMode>{ServiceMode::External});
    EXPECT_EQ(slots.mode.copy(), ServiceMode::External);
    // The wait reports itself to the page through the application handle.
    EXPECT_EQ(waited_with, &app);
    // Both slots stay empty because an external service leaves nothing in this process to run or
    // shut down.
    EXPECT_EQ(slots.engine.copy(), nullptr);
    EXPECT_FALSE(slots.api_shutdown.copy().has_value());
  }
}

}  // namespace
