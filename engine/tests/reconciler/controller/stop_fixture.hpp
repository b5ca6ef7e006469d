/*
 * Provides the base for tests that stop services: it builds a controller with test timings and
 * offers ways to write a record, run a stop and look at the result. A test can fabricate a record
 * without ever starting a service, save it through the store and then stop a matching definition.
 * Signals pass through a log that notes them and still delivers them. Settings are handed over
 * when the controller is made, so changing a timeout member has no effect until `use_settings`
 * runs again.
 */
#pragma once
// A controller whose stop waits are short, whose signals are recorded on their way to kill(2), and
// helpers to fabricate the instance records a stop works from.

#include <signal.h>
#include <unistd.h>

#include <mutex>
#include <vector>

#include "log/capture_sink.hpp"
#include "reconciler/controller/controller_fixture.hpp"
#include "proc/child_group.hpp"
#include "proc/proc_fixture.hpp"
#include "runtime/run_with_deadline.hpp"

namespace corvane::reconciler::controller::testing {

// Holds the arguments exactly as the sender received them, and compares by value so a test can
// check a whole sequence at once.
struct SentSignal {
  pid_t target;
  int signal;
  friend bool operator==(const SentSignal&, const SentSignal&) = default;
};

// Shared with the sender it hands out, which may outlive the test's members.
class SignalLog {
 public:
  SignalSender sender() {
    // The sender holds its own reference to the state. The signal is noted before it is sent, so a
    // test that sees its effect also finds it in the log, and the lock is released before the
    // system call.
    return [state = state_](pid_t target, int signal) {
      {
        std::lock_guard lock(state->mutex);
        state->sent.push_back({target, signal});
      }
      return send_kill(target, signal);
    };
  }
  // Returns a copy taken under the lock, so a test can go through it while signals are still being
  // sent.
  std::vector<SentSignal> sent() const {
    std::lock_guard lock(state_->mutex);
    return state_->sent;
  }

 private:
  struct State {
    std::mutex mutex;
    std::vector<SentSignal> sent;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

inline base::UtcTime utc_now() { return base::UtcTime::from_system(std::chrono::system_clock::now()); }

class StopFixture : public ControllerFixture {
 protected:
  // The default values of the members below are set before this body runs. A derived fixture's
  // constructor runs later, so it has to call `use_settings` again after changing a timeout.
  StopFixture() { use_settings(); }

  // `proc_root` empty: the machine's own tables.
  void use_settings(std::filesystem::path proc_root = {}) {
    ControllerRuntime runtime{runtime_.executor(), runtime_.blocking_pool()};
    runtime.log_relay = CORVANE_LOG_RELAY;
    runtime.stop.termination.grace_iteration = 10ms;
    // A loaded machine may take long to end a killed child: the wait for it is a deadline.
    runtime.stop.termination.kill_iteration = 50ms;
    // Turns the deadline into a number of 50 ms rounds: a patience of 30 s would give 600. It must
    // use the same step as `kill_iteration`, or the total wait no longer matches the deadline.
    runtime.stop.termination.kill_iterations = static_cast<std::uint32_t>(corvane::testing::patience / 50ms);
    runtime.stop.termination.send_signal = signals_.sender();
    runtime.stop.port_poll_interval = 5ms;
    runtime.stop.port_release_timeout = port_release_timeout_;
    runtime.stop.static_shutdown_timeout = static_shutdown_timeout_;
    // Left alone when no path is given, so the default of the settings stays in force.
    if (!proc_root.empty()) runtime.stop.proc_root = std::move(proc_root);
    make_controller(std::move(runtime));
  }

  manifest::Service binary_definition(const std::string& name, std::optional<std::uint16_t> port) const {
    manifest::Service service = binary_service(name, {});
    service.config.as_binary()->port = port;
    return service;
  }
  manifest::Service static_definition(const std::string& name, std::uint16_t port) const {
    manifest::Service service;
    service.name = name;
    service.source = "http://127.0.0.1:9/" + name + ".tar.gz";
    manifest::StaticConfig config;
    config.port = port;
    service.config = config;
    return service;
  }

  // The caller chooses pid and start time, so a record can describe a live process, a dead one or
  // a pid that now belongs to something else.
  static InstanceMarker binary_record(const std::string& name, std::uint32_t pid, std::optional<std::uint16_t> port,
                                      base::UtcTime started_at) {
    InstanceMarker record;
    record.service_name = name;
    record.service_type = "binary";
    // A filler of 64 characters, not calculated from any definition.
    record.service_runtime_hash = std::string(64, 'a');
    ProcessInfo process;
    process.pid = pid;
    process.port = port;
    process.binary_path = "/nonexistent/bin/" + name;
    process.started_at = started_at;
    record.process = process;
    record.created_at = started_at;
    return record;
  }
  static InstanceMarker static_record(const std::string& name, std::uint16_t port) {
    InstanceMarker record;
    record.service_name = name;
    record.service_type = "static";
    record.service_runtime_hash = std::string(64, 'a');
    // `process` stays unset here, just as `static_info` does in a binary record.
    record.static_info = StaticInfo{port, "/nonexistent/extracted", "/", utc_now()};
    return record;
  }

  // Writes through the store directly, so no start is needed and nothing is registered with the
  // controller.
  void save(const InstanceMarker& record) {
    EXPECT_TRUE(runtime::testing::run_with_deadline(runtime_, [&]() -> boost::asio::awaitable<void> {
      auto saved = co_await store_->save(record);
      EXPECT_TRUE(saved) << saved.error();
    }()));
  }
  // Looks for the file itself, so even a record that could not be parsed counts as present.
  bool has_record(const std::string& name) const { return std::filesystem::exists(service_dir(name) / "instance.json"); }

  // Begins as a failure, so a stop that never finishes within the deadline is not taken for a
  // success. `forced` is passed on as the controller's time limit.
  Result<void> stop(const manifest::Service& service, std::chrono::nanoseconds forced = 30s) {
    Result<void> result = fail(CorvaneError::state("not run"));
    EXPECT_TRUE(runtime::testing::run_with_deadline(
        runtime_, [&]() -> boost::asio::awaitable<void> { result = co_await controller_->stop(service, forced); }()));
    return result;
  }

  // Deadlines unless a test wants them to pass.
  std::chrono::nanoseconds port_release_timeout_ = corvane::testing::patience;
  std::chrono::nanoseconds static_shutdown_timeout_ = corvane::testing::patience;
  SignalLog signals_;
  log::CaptureSink capture_;
};

}  // namespace corvane::reconciler::controller::testing
