/*
 * Builds a reconciler on real child processes and lets a test drive it one cycle at a time or
 * through its loop. A test calls use() first, then prepares services with child_service(), puts
 * them in a manifest or launches them through the controller, and runs reconcile(). What happened
 * is read back from the captured log and the recorded signals. Teardown stops the reconciler
 * unless stop_loop() already did, then kills leftover children.
 */
#pragma once
// A reconciler whose loop and cycle tests can run: chosen interval and limits, a captured log,
// test_child services started through its controller, and every process the test left killed.

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "log/capture_sink.hpp"
#include "reconciler/controller/controller_fixture.hpp"
#include "reconciler/controller/stop_fixture.hpp"
#include "reconciler/reconciler/reconciler_fixture.hpp"
#include "runtime/run_in_flight.hpp"

namespace corvane::reconciler::reconciler::testing {

class LoopFixture : public ReconcilerFixture {
 public:
  // Puts the manual clock near real time, so a child started under it gets a start time that
  // matches its process.
  LoopFixture() { clock_.set_utc(base::UtcTime::from_system(std::chrono::system_clock::now())); }

  // The reconciler is stopped before the kill, so that no later cycle can start a child the sweep
  // has missed. Exceptions become test failures here, since one leaving a destructor would end the
  // whole test program.
  ~LoopFixture() override {
    if (reconciler_ && !stopped_) {
      try {
        block_on(reconciler_->stop());
      } catch (const std::exception& error) {
        ADD_FAILURE() << error.what();
      }
    }
    for (pid_t pid : controller::testing::live_processes_mentioning(root().string())) ::kill(pid, SIGKILL);
    EXPECT_TRUE(controller::testing::wait_until(
        [&] { return controller::testing::live_processes_mentioning(root().string()).empty(); }));
  }

  // Tests fill this with designated initializers, which must follow the declaration order, so
  // reordering the fields breaks their build.
  struct Options {
    std::string interval = "5s";
    std::size_t max_parallel = 3;
    std::string forced_shutdown = "30s";
    config::ReconcilerLimits limits;
    // Processes' start times must match their records, so only tests without children may stop time.
    bool manual_clock = false;
  };

  Reconciler& use(Options options) {
    config::ReconcilerConfig config = make_config();
    config.reconcile_interval = options.interval;
    config.max_parallel_downloads = options.max_parallel;
    config.forced_shutdown_timeout = options.forced_shutdown;
    ReconcilerRuntime runtime = make_runtime();
    runtime.limits = options.limits;
    // Signals go through the log's sender, which lets a test count them, such as exactly one
    // SIGTERM to a group.
    runtime.stop.termination.send_signal = signals_.sender();
    if (!options.manual_clock) runtime.clock = &base::system_clock();
    auto built = block_on(Reconciler::with_config(std::move(config), std::move(runtime)));
    if (!built) throw std::runtime_error(built.error().to_string());
    reconciler_.emplace(std::move(*built));
    return *reconciler_;
  }

  // A binary service running test_child with `args`, its content unpacked as a download leaves it.
  manifest::Service child_service(const std::string& name, std::vector<std::string> args) {
    manifest::Service service = binary_service(name);
    manifest::BinaryConfig binary;
    binary.binary = "bin/test_child";
    binary.args = std::move(args);
    service.config.settings = binary;
    const fs::path extracted = state().controller->hash_dir(service) / "extracted";
    fs::create_directories(extracted / "bin");
    // Without overwriting, preparing the same directory twice would fail on the existing file.
    fs::copy_file(CORVANE_TEST_CHILD, extracted / "bin" / "test_child", fs::copy_options::overwrite_existing);
    return service;
  }

  // Bypasses manifest and cycle, so a test can create an orphan: an instance that no manifest
  // names.
  ServiceInstance start(const manifest::Service& service) {
    auto started = block_on(state().controller->start(service));
    if (!started) throw std::runtime_error(started.error().to_string());
    return *started;
  }

  // Starts them all at once: a start spends most of its time waiting for its child.
  void start_all(const std::vector<manifest::Service>& services) {
    std::function<boost::asio::awaitable<Result<ServiceInstance>>(manifest::Service)> one =
        [this](manifest::Service service) { return start_copy(state().controller, std::move(service)); };
    // At most six starts are in flight; failures are looked at only after the whole batch has
    // returned.
    auto started = block_on(runtime::run_in_flight<manifest::Service, Result<ServiceInstance>>(services, 6, one));
    for (const auto& result : started) {
      if (!result) throw std::runtime_error(result.error().to_string());
    }
  }

  Result<std::vector<ReconcileResult>> reconcile() { return block_on(reconciler().reconcile()); }

  Result<void> stop_loop() {
    // Set before the stop, so the destructor does not try again even if this one fails.
    stopped_ = true;
    return block_on(reconciler().stop());
  }

  // Messages of the reconciler's events, in order.
  std::vector<log::Event> reconciler_events() const {
    std::vector<log::Event> events;
    for (log::Event& event : capture_.events()) {
      // Only the exact target matches; events logged under other targets are left out.
      if (event.target == "corvane::reconciler::reconciler") events.push_back(std::move(event));
    }
    return events;
  }
  std::size_t count(log::Level level, std::string_view message) const { return capture_.count(level, message); }
  bool logged(log::Level level, std::string_view message) const { return capture_.contains(level, message); }

  log::CaptureSink capture_;
  controller::testing::SignalLog signals_;
  bool stopped_ = false;

 private:
  // Takes both arguments by value: the coroutine's frame then keeps the controller and the service
  // alive until the start ends.
  static boost::asio::awaitable<Result<ServiceInstance>> start_copy(std::shared_ptr<controller::ServiceController> c,
                                                                     manifest::Service service) {
    co_return co_await c->start(service);
  }
};

}  // namespace corvane::reconciler::reconciler::testing
