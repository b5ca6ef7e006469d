/*
 * Builds a Reconciler and answers a few small questions about it. Construction runs one way: the
 * configuration is validated, the store is created, the controller and discovery are built around
 * that one store, and the state takes them all over. An invalid configuration or a failed store
 * ends it early with that error. The controller and discovery receive the clock's address, so the
 * clock must outlive them.
 */
#include "reconciler/reconciler/reconciler.hpp"

#include <utility>

#include <fmt/format.h>

#include "log/log.hpp"
#include "reconciler/reconciler/reconciler_log.hpp"
#include "runtime/run_blocking.hpp"

namespace corvane::reconciler::reconciler {

namespace {

Result<std::shared_ptr<InstanceStore>> create_store(std::filesystem::path data_dir, runtime::BlockingPool& pool,
                                                    const base::Clock& clock) {
  return InstanceStore::create(std::move(data_dir), pool, clock);
}

}  // namespace

boost::asio::awaitable<Result<Reconciler>> Reconciler::with_config(config::ReconcilerConfig config,
                                                                   ReconcilerRuntime runtime) {
  if (auto valid = co_await config.validate(runtime.limits, runtime.blocking_pool); !valid) {
    co_return fail(std::move(valid.error()));
  }

  runtime::BlockingPool& pool = runtime.blocking_pool;
  const base::Clock& clock = *runtime.clock;
  // The folder path is copied because the configuration is still needed below. The pool and clock
  // can be captured by reference, since this coroutine waits for the call to end.
  auto make_store = [data_dir = config.data_dir, &pool, &clock] { return create_store(data_dir, pool, clock); };
  Result<std::shared_ptr<InstanceStore>> store = co_await runtime::run_blocking(pool, std::move(make_store));
  if (!store) co_return fail(std::move(store.error()));

  // One client for the downloads and the HTTP checks; without one both still work (the
  // controller makes its own, HTTP checks fail with the network kind).
  if (!runtime.http_client) {
    if (auto client = downloader::HttpClient::create(runtime.executor)) runtime.http_client = std::move(*client);
  }

  controller::ControllerRuntime controller_runtime{runtime.executor, pool};
  controller_runtime.download_timeout = runtime.download_timeout;
  controller_runtime.log_relay = runtime.log_relay;
  controller_runtime.clock = &clock;
  controller_runtime.http_client = runtime.http_client;
  controller_runtime.stop = runtime.stop;
  controller_runtime.max_parallel_downloads = config.max_parallel_downloads;
  auto service_controller = std::make_shared<controller::ServiceController>(*store, config.data_dir, config.cache_dir,
                                                                            std::move(controller_runtime));

  discovery::DiscoverySettings discovery_settings{config.cache_dir, pool};
  discovery_settings.clock = &clock;
  discovery_settings.proc_root = runtime.proc_root;
  discovery_settings.limits = runtime.discovery;
  // The callback holds the shared child exits rather than the controller, whose pointer is moved
  // into the state below. Name and start time go along with the pid because the system reuses
  // pids.
  discovery_settings.unreaped_child = [children = service_controller->shared_child_exits()](
                                          const std::string& service_name, pid_t pid, base::UtcTime started_at) {
    return children->is_unreaped_launch(service_name, pid, started_at);
  };
  auto instance_discovery = std::make_shared<discovery::InstanceDiscovery>(*store, std::move(discovery_settings));

  log::info(log_target, fmt::format("Initialized Reconciler with config: {}", debug_text(config)));

  // The store pointer may be moved only here: the controller and discovery have taken their copies
  // by now.
  auto state = std::make_shared<ReconcilerState>(
      std::move(*store), std::move(service_controller), std::move(instance_discovery),
      health::HealthChecker(runtime.http_client, pool, clock), policy::PolicyEnforcer(clock), runtime.limits,
      runtime.executor, pool, clock);
  // A child's end and a finished download wake the loop.
  state->controller->set_wake_hook([wake = state->wake] { wake.wake(); });
  co_return Reconciler(std::move(config), std::move(state));
}

// Serves health checks and the liveness test; start() instead refuses an interval that does not
// parse.
std::chrono::nanoseconds Reconciler::interval_or_fallback() const {
  auto interval = config_.reconcile_interval_duration();
  return interval ? *interval : state_->limits.fallback_interval;
}

// Parsed anew on each call; a restart in reconcile_service passes it to the controller.
std::chrono::nanoseconds Reconciler::forced_shutdown_or_fallback() const {
  auto timeout = config_.forced_shutdown_timeout_duration();
  return timeout ? *timeout : state_->limits.fallback_forced_shutdown;
}

// The value is copied out before the read lock is released, so a later write cannot change what
// the caller holds.
boost::asio::awaitable<std::optional<base::UtcTime>> Reconciler::last_successful_reconciliation() const {
  auto guard = co_await state_->last_successful_reconciliation.lock.read();
  co_return state_->last_successful_reconciliation.value;
}

// The loop calls this after a cycle that returned results, even if some of its services failed.
// Being const, it writes through the shared state, so every copy of the handle sees the new time.
boost::asio::awaitable<void> Reconciler::set_last_successful_reconciliation(base::UtcTime at) const {
  auto guard = co_await state_->last_successful_reconciliation.lock.write();
  state_->last_successful_reconciliation.value = at;
}

}  // namespace corvane::reconciler::reconciler
