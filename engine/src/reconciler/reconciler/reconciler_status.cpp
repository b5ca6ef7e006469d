/*
 * Builds a status snapshot: how many services run, are stopped, have failed or are starting, plus
 * the manifest version, the cycle times and whether the loop runs. The instance records are loaded
 * first, then the manifest is walked under its read lock. A service with a record is counted by
 * the state of its converted instance, one without by whether it ended on its own or is
 * downloading. Records the manifest does not name are counted as well. The version and the last
 * cycle's time are read afterwards, each under its own hold.
 */
#include <fmt/format.h>

#include "log/log.hpp"
#include "reconciler/reconciler/reconciler.hpp"
#include "reconciler/reconciler/reconciler_log.hpp"

namespace corvane::reconciler::reconciler {

namespace {

// Stopping counts as stopped and Downloading as starting. There is no default case, so a state not
// listed here would raise no counter.
void count_state(ReconcilerStatus& status, ServiceState state) {
  switch (state) {
    case ServiceState::Running:
      ++status.services_running;
      break;
    case ServiceState::Stopped:
    case ServiceState::Stopping:
      ++status.services_stopped;
      break;
    case ServiceState::Failed:
      ++status.services_failed;
      break;
    case ServiceState::Downloading:
    case ServiceState::Starting:
      ++status.services_starting;
      break;
  }
}

}  // namespace

boost::asio::awaitable<void> Reconciler::count_record(ReconcilerStatus& status, const InstanceMarker& marker) const {
  auto instance = co_await state_->discovery->marker_to_instance(marker);
  if (instance) show_ended_child(*instance);
  // A record that does not convert still counts, as stopped, so its service does not drop out of
  // the counters.
  count_state(status, instance ? instance->status.state : ServiceState::Stopped);
}

boost::asio::awaitable<ReconcilerStatus> Reconciler::get_status() const {
  ReconcilerState& state = *state_;
  SharedMarkerMap records;
  if (auto loaded = co_await state.store->load_all_cached()) {
    records = std::move(*loaded);
  } else {
    log::error(log_target,
               fmt::format("Failed to load service markers for status: {}", loaded.error().to_string()));
  }
  // Never null below: an unreadable set of records counts as none.
  if (!records) records = std::make_shared<const MarkerMap>();
  const MarkerMap& markers = *records;

  ReconcilerStatus status;
  {
    auto hold = co_await state.desired_manifest.lock.read();
    const std::optional<manifest::Manifest>& manifest = state.desired_manifest.value;
    if (manifest) {
      for (const auto& entry : manifest->services) {
        const std::string& key = entry.first;
        if (auto record = markers.find(key); record != markers.end()) {
          co_await count_record(status, record->second);
          continue;
        }
        // Each awaited into a named local: g++ 12 copies a temporary inside a co_await bitwise.
        const std::optional<ServiceInstance> ended = co_await ended_instance(entry.second);
        if (ended) {
          ++status.services_failed;
          continue;
        }
        const bool downloading = co_await state.controller->is_downloading(key);
        if (downloading) {
          ++status.services_starting;
        } else {
          ++status.services_stopped;
        }
      }
      std::uint64_t not_named = 0;
      for (const auto& entry : markers) {
        const std::string& key = entry.first;
        const auto& marker = entry.second;
        if (manifest->services.contains(key)) continue;
        co_await count_record(status, marker);
        ++not_named;
      }
      // With three services in the manifest, one of them recorded, and one further record the
      // manifest lacks, the total is 3 + 1 = 4; the recorded service is not counted twice.
      status.services_total = manifest->services.size() + not_named;
    } else {
      for (const auto& entry : markers) co_await count_record(status, entry.second);
      status.services_total = markers.size();
    }
  }
  {
    // The hold used for counting ended with its block, so this second read cannot queue behind a
    // writer that is itself waiting for this coroutine.
    auto hold = co_await state.desired_manifest.lock.read();
    if (state.desired_manifest.value) status.manifest_version = state.desired_manifest.value->version;
  }
  {
    auto hold = co_await state.last_reconciliation.lock.read();
    status.last_reconciliation_at = state.last_reconciliation.value;
  }
  // An interval that takes the time past the representable range leaves the next time unknown.
  if (status.last_reconciliation_at) status.next_reconciliation_at = status.last_reconciliation_at->plus(interval_or_fallback());
  const bool running = co_await is_running();
  status.status = running ? ReconcilerStatusEnum::Running : ReconcilerStatusEnum::Stopped;
  co_return status;
}

}  // namespace corvane::reconciler::reconciler
