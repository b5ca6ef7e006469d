#pragma once
// The engine's reconciliation component: keeps the running instances in line with the desired
// manifest through a periodic loop, and offers the single-service operations the orchestrator and
// the API route through it. A handle: copies share every part but the configuration, so a copy
// handed to a task sees and changes the same store, manifest, loop state and stopped services.

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "error/result.hpp"
#include "manifest/manifest.hpp"
#include "manifest/service.hpp"
#include "reconciler/config/reconciler_config.hpp"
#include "reconciler/reconciler/reconciler_runtime.hpp"
#include "reconciler/reconciler/reconciler_state.hpp"
#include "reconciler/reconciler/service_decision.hpp"
#include "reconciler/types/health_info.hpp"
#include "reconciler/types/log_entry.hpp"
#include "reconciler/types/reconcile_action.hpp"
#include "reconciler/types/reconcile_result.hpp"
#include "reconciler/types/reconciler_status.hpp"
#include "reconciler/types/service_instance.hpp"
#include "runtime/cancellation_token.hpp"
#include "base/utc_time.hpp"

namespace corvane::reconciler::reconciler {

class Reconciler {
 public:
  // Validates the configuration (refusing also a zero interval or one too large to double and
  // triple), creates and write-tests both folders, builds the store, controller and discovery.
  // Starts nothing.
  static boost::asio::awaitable<Result<Reconciler>> with_config(config::ReconcilerConfig config,
                                                                ReconcilerRuntime runtime);

  const config::ReconcilerConfig& config() const { return config_; }
  const std::shared_ptr<ReconcilerState>& state() const { return state_; }

  // Loop and liveness.
  boost::asio::awaitable<Result<void>> start() const;
  boost::asio::awaitable<Result<void>> stop() const;
  boost::asio::awaitable<bool> is_running() const;

  // One whole cycle: discovery, every manifest service, then the instances the manifest no longer
  // names. Holds the cycle lock throughout.
  boost::asio::awaitable<Result<std::vector<ReconcileResult>>> reconcile() const;
  // Stops every instance discovery finds; holds the cycle lock.
  boost::asio::awaitable<Result<void>> stop_all_services() const;

  // One service's work in a cycle. `manifest` is the cycle's view: lookups of other services read
  // it, never the manifest lock the cycle holds. `desired` and `manifest` must outlive the call;
  // what an operation keeps beyond it, it copies.
  boost::asio::awaitable<ReconcileResult> reconcile_service(std::string name, const manifest::Service& desired,
                                                            std::optional<ServiceInstance> instance,
                                                            const manifest::Manifest& manifest) const;

  // The decision for one service, changing nothing. `manifest` as for reconcile_service.
  boost::asio::awaitable<ServiceDecision> decide(const manifest::Service& desired,
                                                 const std::optional<ServiceInstance>& instance,
                                                 const manifest::Manifest& manifest) const;
  // True when decide() would come to nothing for the instance and this can be told without
  // waiting: its service's operation slot is busy, or its record in the store's cache matches the
  // definition and its health asks for no restart or check. False leaves the question to decide().
  // Called under the desired manifest's read lock, which `desired` lies in.
  bool settled_at_once(const manifest::Service& desired, const ServiceInstance& instance) const;
  boost::asio::awaitable<ReconcileAction> determine_action(const manifest::Service& desired,
                                                           const std::optional<ServiceInstance>& instance,
                                                           const manifest::Manifest& manifest) const;

  // A service without a usable record, described from its definition alone.
  static ServiceInstance create_stopped_instance(const manifest::Service& service);
  static ServiceInstance create_downloading_instance(const manifest::Service& service);
  // A service whose instance ended on its own and that waits for its restart or gets none.
  static ServiceInstance create_failed_instance(const manifest::Service& service, const ServiceExit& exit);

  // The instance of `name` as `manifest` (null: no manifest) and the records know it, or none.
  // The body of get_service, for callers that already hold a view of the manifest.
  boost::asio::awaitable<std::optional<ServiceInstance>> lookup_service(std::string name,
                                                                        const manifest::Manifest* manifest) const;

  // Service operations.
  boost::asio::awaitable<void> set_manifest(manifest::Manifest manifest) const;
  boost::asio::awaitable<std::optional<manifest::Manifest>> get_manifest() const;
  boost::asio::awaitable<std::optional<ServiceInstance>> get_service(std::string name) const;
  boost::asio::awaitable<std::vector<ServiceInstance>> list_services() const;
  // A user's start refuses a service that already runs. The start that ends a user's restart takes
  // one as started: after the restart's stop, a running instance is one begun since (a restart
  // queued behind that stop), which is what the user asked for.
  enum class WhenRunning { refuse, counts_as_started };
  boost::asio::awaitable<Result<void>> start_service(std::string name, WhenRunning when_running = WhenRunning::refuse) const;
  boost::asio::awaitable<Result<void>> stop_service(std::string name) const;
  boost::asio::awaitable<Result<HealthInfo>> check_health_service(std::string name) const;
  boost::asio::awaitable<ReconcilerStatus> get_status() const;
  // The last `lines` (default 100) lines of each of the service's two log files, stdout first.
  boost::asio::awaitable<Result<std::vector<LogEntry>>> list_service_logs(std::string name,
                                                                          std::optional<std::size_t> lines) const;

  // When the latest cycle ended within its time limit and without an error; none before.
  boost::asio::awaitable<std::optional<base::UtcTime>> last_successful_reconciliation() const;
  boost::asio::awaitable<void> set_last_successful_reconciliation(base::UtcTime at) const;

  // The configured durations, or the limits' fallbacks when they do not parse.
  std::chrono::nanoseconds interval_or_fallback() const;
  std::chrono::nanoseconds forced_shutdown_or_fallback() const;

 private:
  // How a view shows a service the records do not name: Failed while its instance's end waits
  // for a restart or gets none (unless the user stopped it), else none.
  boost::asio::awaitable<std::optional<ServiceInstance>> ended_instance(const manifest::Service& definition) const;
  // An instance rebuilt from a record whose child this engine saw end is shown Failed.
  void show_ended_child(ServiceInstance& instance) const;
  // Counts the record's instance into the status report by its state.
  boost::asio::awaitable<void> count_record(ReconcilerStatus& status, const InstanceMarker& marker) const;

  // One cycle, for a caller that already holds the cycle lock.
  boost::asio::awaitable<Result<std::vector<ReconcileResult>>> run_cycle() const;
  // The loop task: one cycle per tick until `token` is cancelled.
  static boost::asio::awaitable<void> run_loop(Reconciler reconciler, std::chrono::nanoseconds interval,
                                               runtime::CancellationToken token);

  Reconciler(config::ReconcilerConfig config, std::shared_ptr<ReconcilerState> state)
      : config_(std::move(config)), state_(std::move(state)) {}

  config::ReconcilerConfig config_;
  std::shared_ptr<ReconcilerState> state_;
};

}  // namespace corvane::reconciler::reconciler
