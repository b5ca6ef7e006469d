#pragma once
// The engine's facade: its configuration, the engine store, the reconciler, the manifest intake and
// pipeline, the manifest refresh loop and the LAN-address monitor, the engine's start, stop,
// status, resets and the user's service overrides.
//
// A handle: every task copy shares the state; the configuration, the platform and the transient
// secret are plain values each copy owns. Asynchronous operations use `this`, so the caller keeps
// the engine alive until they complete (the host holds it behind a shared handle).

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "error/result.hpp"
#include "manifest/manifest.hpp"
#include "manifest/service_overrides.hpp"
#include "orchestrator/config/orchestrator_config.hpp"
#include "orchestrator/config/orchestrator_status.hpp"
#include "orchestrator/core/orchestrator_runtime.hpp"
#include "orchestrator/core/orchestrator_state.hpp"
#include "orchestrator/pipeline/manifest_pipeline.hpp"
#include "base/platform.hpp"

namespace corvane::orchestrator::core {

class Orchestrator {
 public:
  // Opens the store, then builds the reconciler; either's error is returned unchanged. Starts nothing.
  static boost::asio::awaitable<Result<Orchestrator>> with_config(config::OrchestratorConfig config,
                                                                  OrchestratorRuntime runtime);

  // A copy for a background task: equal values, the same shared state.
  Orchestrator clone_for_task() const { return *this; }

  const config::OrchestratorConfig& config() const { return config_; }
  const base::Platform& platform() const { return platform_; }
  const std::string& transient_secret() const { return transient_secret_; }
  const std::shared_ptr<OrchestratorState>& state() const { return state_; }
  store::Store store() const { return state_->store.get(); }
  const reconciler::reconciler::Reconciler& reconciler() const { return state_->reconciler; }

  // Manifest intake. `set_manifest` returns the resolved form, as the history keeps it.
  boost::asio::awaitable<Result<manifest::Manifest>> set_manifest(manifest::Manifest manifest) const;
  boost::asio::awaitable<Result<manifest::Manifest>> set_manifest_from_url(std::string url) const;
  boost::asio::awaitable<Result<manifest::Manifest>> set_manifest_from_file(std::string path) const;
  pipeline::ManifestPipeline create_pipeline() const;
  // The history, newest first, without entries that carry no applied time.
  Result<std::vector<manifest::Manifest>> list_manifests() const;
  // Loads the newest stored manifest again from its source and applies it.
  boost::asio::awaitable<Result<manifest::Manifest>> refresh_manifest() const;

  // Lifecycle.
  boost::asio::awaitable<Result<void>> start() const;
  boost::asio::awaitable<Result<void>> stop() const;
  boost::asio::awaitable<Result<void>> restart() const;
  boost::asio::awaitable<Result<void>> reset_database() const;
  boost::asio::awaitable<Result<void>> reset_cache() const;
  boost::asio::awaitable<Result<void>> reset_data() const;
  boost::asio::awaitable<config::OrchestratorStatus> get_status() const;

  // Service operations.
  boost::asio::awaitable<Result<void>> start_service(std::string name) const;
  boost::asio::awaitable<Result<void>> stop_service(std::string name) const;
  boost::asio::awaitable<Result<void>> restart_service(std::string name) const;
  boost::asio::awaitable<bool> is_running() const;

  // Service overrides: stored first, then the newest manifest is applied again while the
  // reconcile loop runs.
  boost::asio::awaitable<Result<void>> set_service_overrides(manifest::ServiceOverrides overrides) const;
  boost::asio::awaitable<Result<void>> clear_service_overrides() const;

 private:
  Orchestrator(config::OrchestratorConfig config, base::Platform platform, std::string transient_secret,
               std::shared_ptr<OrchestratorState> state)
      : config_(std::move(config)),
        platform_(std::move(platform)),
        transient_secret_(std::move(transient_secret)),
        state_(std::move(state)) {}

  // The body of set_manifest, under the intake lock.
  boost::asio::awaitable<Result<manifest::Manifest>> apply_manifest(manifest::Manifest manifest) const;
  // Restores the newest stored manifest unless one is active; run once per engine.
  boost::asio::awaitable<void> restore_manifest() const;
  // Fills one empty loop slot; see start.
  enum class Loop { ManifestRefresh, LanMonitor };
  boost::asio::awaitable<void> spawn_loop(Loop loop) const;
  boost::asio::awaitable<void> stop_loop(Loop loop) const;
  boost::asio::awaitable<Result<void>> reapply_latest_manifest() const;

  config::OrchestratorConfig config_;
  base::Platform platform_;
  std::string transient_secret_;
  std::shared_ptr<OrchestratorState> state_;
};

}  // namespace corvane::orchestrator::core
