#pragma once
// Everything a reconciler and all its copies share: the store, controller and discovery, the
// desired manifest, the loop's slots and time stamps, the services the user stopped, and the lock
// that lets one reconcile cycle run at a time.

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include <boost/asio/any_io_executor.hpp>

#include "manifest/manifest.hpp"
#include "reconciler/config/reconciler_limits.hpp"
#include "reconciler/controller/service_controller.hpp"
#include "reconciler/discovery/instance_discovery.hpp"
#include "reconciler/health/health_checker.hpp"
#include "reconciler/policy/policy_enforcer.hpp"
#include "reconciler/reconciler/exit_watch.hpp"
#include "reconciler/reconciler/health_backlog.hpp"
#include "reconciler/reconciler/loop_wake.hpp"
#include "reconciler/reconciler/service_exits.hpp"
#include "reconciler/store/instance_store.hpp"
#include "base/clock.hpp"
#include "runtime/async_mutex.hpp"
#include "runtime/async_rw_lock.hpp"
#include "runtime/blocking_pool.hpp"
#include "runtime/cancellation_token.hpp"
#include "runtime/task_handle.hpp"
#include "base/utc_time.hpp"

namespace corvane::reconciler::reconciler {

// A value behind a reader-writer lock; touch `value` only while holding a guard of `lock`.
template <class T>
struct RwLocked {
  runtime::AsyncRwLock lock;
  T value{};
};

// A value behind an asynchronous mutex; touch `value` only while holding a guard of `lock`.
template <class T>
struct MutexLocked {
  runtime::AsyncMutex lock;
  T value{};
};

struct ReconcilerState {
  ReconcilerState(std::shared_ptr<InstanceStore> store_, std::shared_ptr<controller::ServiceController> controller_,
                  std::shared_ptr<discovery::InstanceDiscovery> discovery_, health::HealthChecker health_checker_,
                  policy::PolicyEnforcer policy_enforcer_, config::ReconcilerLimits limits_,
                  boost::asio::any_io_executor executor_, runtime::BlockingPool& blocking_pool_,
                  const base::Clock& clock_)
      : store(std::move(store_)),
        controller(std::move(controller_)),
        discovery(std::move(discovery_)),
        health_checker(std::move(health_checker_)),
        policy_enforcer(policy_enforcer_),
        limits(limits_),
        wake(executor_),
        exit_watch(executor_, [wake = wake] { wake.wake(); }),
        executor(std::move(executor_)),
        blocking_pool(blocking_pool_),
        clock(clock_) {}

  ReconcilerState(const ReconcilerState&) = delete;
  ReconcilerState& operator=(const ReconcilerState&) = delete;

  std::shared_ptr<InstanceStore> store;
  std::shared_ptr<controller::ServiceController> controller;
  std::shared_ptr<discovery::InstanceDiscovery> discovery;
  // Already processed by the engine's pipeline. The lock is FIFO and a waiting writer keeps new
  // readers out, so code running under a cycle's read hold must never take it again.
  RwLocked<std::optional<manifest::Manifest>> desired_manifest;
  // Each service's runtime hash in `desired_manifest`, taken as the manifest is set, so that a
  // cycle compares it with the records without hashing every definition again; under that lock.
  std::map<std::string, std::string, std::less<>> desired_hashes;
  MutexLocked<std::optional<runtime::TaskHandle<void>>> loop_handle;
  RwLocked<runtime::CancellationToken> cancel_token;
  // When the latest cycle began.
  RwLocked<std::optional<base::UtcTime>> last_reconciliation;
  // When the loop last began a cycle.
  RwLocked<std::optional<base::UtcTime>> heartbeat;
  // When the latest cycle that ended within its time limit and without an error ended.
  RwLocked<std::optional<base::UtcTime>> last_successful_reconciliation;
  // In memory only; emptied whenever the loop starts.
  RwLocked<std::set<std::string, std::less<>>> user_stopped;
  // Services whose instance ended on its own, with their restart bookkeeping; emptied whenever
  // the loop starts.
  ServiceExits exits;
  health::HealthChecker health_checker;
  // Health results not yet written because only their times changed.
  HealthBacklog health_backlog;
  policy::PolicyEnforcer policy_enforcer;

  // While a cycle runs: the monotonic time by which its health checks must have ended. Set
  // and cleared under the cycle lock.
  std::atomic<std::chrono::steady_clock::rep> check_deadline{0};
  // Held by a whole cycle and by the stop of every service, so that neither overlaps another cycle.
  runtime::AsyncMutex cycle_lock;
  config::ReconcilerLimits limits;
  // Wakes the loop for an early cycle; the controller's exits and downloads ring it too.
  LoopWake wake;
  // The ends of adopted instances' processes, which ring `wake`.
  ExitWatch exit_watch;
  boost::asio::any_io_executor executor;
  runtime::BlockingPool& blocking_pool;
  const base::Clock& clock;
};

}  // namespace corvane::reconciler::reconciler
