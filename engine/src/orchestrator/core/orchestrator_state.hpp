#pragma once
// Everything an engine and its task copies share: the store, the reconciler, the two loop slots,
// the loops' token, the times and counts the loops keep, the restore cell, and the locks that
// order manifest intake against itself and the resets against starts.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>

#include "orchestrator/config/environment.hpp"
#include "orchestrator/store/store.hpp"
#include "reconciler/reconciler/reconciler.hpp"
#include "base/clock.hpp"
#include "downloader/http_client.hpp"
#include "network/network_source.hpp"
#include "runtime/async_mutex.hpp"
#include "runtime/async_once.hpp"
#include "runtime/async_rw_lock.hpp"
#include "runtime/blocking_pool.hpp"
#include "runtime/cancellation_token.hpp"
#include "runtime/task_handle.hpp"
#include "base/utc_time.hpp"

namespace corvane::orchestrator::core {

// A value behind an asynchronous mutex; touch `value` only while holding a guard of `lock`.
template <class T>
struct Guarded {
  runtime::AsyncMutex lock;
  T value{};
};

// The engine store, which a data reset replaces with one opened on the new database file. Callers
// take a copy (a handle on the same connection) and use it without holding anything.
class StoreCell {
 public:
  explicit StoreCell(store::Store store) : store_(std::move(store)) {}

  store::Store get() const {
    std::lock_guard lock(mutex_);
    return store_;
  }
  void replace(store::Store store) {
    std::lock_guard lock(mutex_);
    store_ = std::move(store);
  }

 private:
  mutable std::mutex mutex_;
  store::Store store_;
};

using LoopSlot = Guarded<std::optional<runtime::TaskHandle<void>>>;

struct OrchestratorState {
  OrchestratorState(store::Store store_, reconciler::reconciler::Reconciler reconciler_, base::UtcTime created_at,
                    boost::asio::any_io_executor executor_, runtime::BlockingPool& blocking_pool_,
                    const base::Clock& clock_, std::shared_ptr<downloader::HttpClient> http_client_,
                    const network::NetworkSource& network_, const config::Environment& environment_,
                    std::shared_ptr<store::StoreFaults> store_faults_)
      : store(std::move(store_)),
        reconciler(std::move(reconciler_)),
        executor(std::move(executor_)),
        blocking_pool(blocking_pool_),
        clock(clock_),
        http_client(std::move(http_client_)),
        network(network_),
        environment(environment_),
        store_faults(std::move(store_faults_)) {
    started_at.value = created_at;
  }
  OrchestratorState(const OrchestratorState&) = delete;
  OrchestratorState& operator=(const OrchestratorState&) = delete;

  StoreCell store;
  reconciler::reconciler::Reconciler reconciler;
  LoopSlot manifest_refresh_handle;
  LoopSlot ip_monitor_handle;
  struct {
    runtime::AsyncRwLock lock;
    runtime::CancellationToken value;
  } shutdown_token;
  Guarded<base::UtcTime> started_at;
  Guarded<std::optional<base::UtcTime>> last_manifest_refresh_at;
  Guarded<std::optional<std::string>> last_lan_ip;
  runtime::AsyncOnce manifest_restore_once;
  Guarded<std::uint32_t> refresh_failures;
  // One manifest intake at a time, from pipeline to history append, so that the desired manifest
  // and the newest history entry always come from the same call.
  runtime::AsyncMutex intake_lock;
  // Held shared by every start and exclusively by the resets around their running test, so that no
  // start slips in between a reset's test and its removal.
  runtime::AsyncRwLock reset_gate;

  boost::asio::any_io_executor executor;
  runtime::BlockingPool& blocking_pool;
  const base::Clock& clock;
  std::shared_ptr<downloader::HttpClient> http_client;
  const network::NetworkSource& network;
  const config::Environment& environment;
  std::shared_ptr<store::StoreFaults> store_faults;
  // See OrchestratorRuntime.
  std::chrono::nanoseconds manifest_url_timeout = std::chrono::seconds(3);
};

}  // namespace corvane::orchestrator::core
