/*
 * Drives asynchronous reconciler code from a synchronous test. The reconciler is built lazily: the
 * first helper that needs its state creates it, and later ones share that instance. Helpers that
 * touch the store, the manifest or the user-stopped set hand a coroutine to one blocking call,
 * which runs it on the runtime and carries its value or exception back to the test thread.
 * Teardown waits for running service operations before the members go.
 */
#pragma once
// A Reconciler over fresh data and cache folders with a manual clock, and helpers to run its
// coroutines from the test thread, write records and build service definitions.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "reconciler/reconciler/reconciler.hpp"
#include "reconciler/sample_markers.hpp"
#include "support/temp_dir.hpp"
#include "runtime/run_with_deadline.hpp"
#include "runtime/runtime.hpp"
#include "support/sample_services.hpp"

namespace corvane::reconciler::reconciler::testing {

namespace fs = std::filesystem;
using corvane::testing::binary_service;
using corvane::testing::static_service;
using namespace std::chrono_literals;
using corvane::reconciler::testing::at;

class ReconcilerFixture : public ::testing::Test {
 public:
  // Waits for the operation slots to fall idle while the runtime, folders and clock still exist,
  // since the members are destroyed only after this body. A test that never built a reconciler has
  // nothing to wait for.
  ~ReconcilerFixture() override {
    if (reconciler_) {
      EXPECT_TRUE(runtime::testing::run_with_deadline(
          runtime_, reconciler_->state()->controller->operation_slots().wait_idle()));
    }
  }

  // Runs `task` on the runtime and returns its value; a task that overruns fails the test.
  template <class T>
  T block_on(boost::asio::awaitable<T> task) {
    // The result lands here rather than in the future. There is no std::optional<void>, so a void
    // task uses a bool, which keep() sets to true.
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
    auto done = boost::asio::co_spawn(boost::asio::make_strand(runtime_.executor()), keep(std::move(task), value),
                                      boost::asio::use_future);
    if (done.wait_for(corvane::testing::overall_patience) != std::future_status::ready) {
      throw std::runtime_error("coroutine did not finish");
    }
    // Rethrows whatever the task threw. Past this line keep() has run to its end, so the value is
    // present and can be dereferenced.
    done.get();
    if constexpr (!std::is_void_v<T>) return std::move(*value);
  }

  const fs::path& root() const { return temp_.path(); }
  fs::path data_dir() const { return root() / "data"; }
  fs::path cache_dir() const { return root() / "cache"; }
  fs::path service_dir(const std::string& name) const { return data_dir() / "services" / name; }

  config::ReconcilerConfig make_config() const {
    config::ReconcilerConfig config;
    config.data_dir = data_dir();
    config.cache_dir = cache_dir();
    return config;
  }

  ReconcilerRuntime make_runtime() {
    ReconcilerRuntime settings{runtime_.executor(), runtime_.blocking_pool()};
    // The reconciler gets a pointer to the fixture's own clock, so time it reads there moves only
    // when a test moves clock_.
    settings.clock = &clock_;
    settings.log_relay = CORVANE_LOG_RELAY;
    // A deadline: a killed child on a busy machine may take long to let its port go.
    settings.stop.port_release_timeout = corvane::testing::patience;
    settings.stop.port_poll_interval = 10ms;
    return settings;
  }

  Result<Reconciler> build(config::ReconcilerConfig config) {
    return block_on(Reconciler::with_config(std::move(config), make_runtime()));
  }

  Reconciler& reconciler() {
    // A test that wants other settings must fill reconciler_ before anything calls this or
    // state(); after that the existing instance is returned and make_config() is not consulted.
    if (!reconciler_) {
      auto built = build(make_config());
      if (!built) throw std::runtime_error(built.error().to_string());
      reconciler_.emplace(std::move(*built));
    }
    return *reconciler_;
  }
  ReconcilerState& state() { return *reconciler().state(); }

  void save(InstanceMarker marker) {
    // A failed ASSERT in a helper returns from the helper only: the test is marked failed but its
    // body carries on.
    auto saved = block_on(state().store->save(std::move(marker)));
    ASSERT_TRUE(saved) << saved.error().to_string();
  }
  std::optional<InstanceMarker> load(const std::string& name) { return block_on(state().store->load(name)).value(); }

  // A binary record of `service` as its start would leave it: its hash, a process, the given health.
  InstanceMarker record_of(const manifest::Service& service, HealthInfo health = {}) const {
    InstanceMarker marker = corvane::reconciler::testing::binary_marker(service.name);
    // Computed from the definition as passed in, so a test can alter its copy afterwards to get a
    // record whose hash no longer matches.
    marker.service_runtime_hash = service.calculate_runtime_hash();
    marker.health = std::move(health);
    return marker;
  }

  void set_downloading(const std::string& name) {
    block_on(state().controller->set_download_result(name, controller::DownloadInProgress{}));
  }
  void mark_stopped_by_user(const std::string& name) { block_on(add_stopped(state(), name)); }
  bool stopped_by_user(const std::string& name) { return block_on(has_stopped(state(), name)); }
  void set_manifest(manifest::Manifest manifest) { block_on(reconciler().set_manifest(std::move(manifest))); }


  static manifest::Manifest manifest_of(std::vector<manifest::Service> services, std::string version = "1.0") {
    manifest::Manifest manifest;
    manifest.version = std::move(version);
    for (manifest::Service& service : services) {
      // Copied before the service is moved from; the order in which the emplace arguments are
      // built is not fixed.
      std::string key = service.name;
      manifest.services.emplace(std::move(key), std::move(service));
    }
    return manifest;
  }

  static void write_file(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    // Replaces existing content. The stream is a temporary, so the file is flushed and closed by
    // the end of this statement.
    std::ofstream(path, std::ios::binary) << content;
  }

  // Order matters: members are destroyed in reverse, so the reconciler goes before the clock it
  // points to, its folders and the runtime it runs on.
  runtime::Runtime runtime_;
  corvane::testing::TempDir temp_{"corvane-reconciler"};
  base::ManualClock clock_;
  std::optional<Reconciler> reconciler_;

  template <class T, class Slot>
  static boost::asio::awaitable<void> keep(boost::asio::awaitable<T> task, Slot& value) {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(task);
      value.emplace(true);
    } else {
      // Named first: g++ 12 may keep a reference into the finished frame otherwise.
      T result = co_await std::move(task);
      value.emplace(std::move(result));
    }
  }

  // The name is taken by value so that the coroutine frame owns it across the wait for the lock.
  // The hold lasts until the frame ends, which covers the insert.
  static boost::asio::awaitable<void> add_stopped(ReconcilerState& state, std::string name) {
    auto hold = co_await state.user_stopped.lock.write();
    state.user_stopped.value.insert(std::move(name));
  }
  static boost::asio::awaitable<bool> has_stopped(ReconcilerState& state, std::string name) {
    auto hold = co_await state.user_stopped.lock.read();
    co_return state.user_stopped.value.contains(name);
  }
};

}  // namespace corvane::reconciler::reconciler::testing
