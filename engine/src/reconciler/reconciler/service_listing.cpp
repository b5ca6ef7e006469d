/*
 * Lists the services as instances by merging the stored records with the desired manifest.
 * Services of the manifest come first, in its order, followed by records it does not name; without
 * a manifest the records alone make the list. Health results still waiting in the backlog are
 * applied to each converted record, so the list does not lag behind the checks.
 */
#include <fmt/format.h>

#include "log/log.hpp"
#include "reconciler/reconciler/reconciler.hpp"
#include "reconciler/reconciler/reconciler_log.hpp"

namespace corvane::reconciler::reconciler {

boost::asio::awaitable<std::vector<ServiceInstance>> Reconciler::list_services() const {
  ReconcilerState& state = *state_;
  SharedMarkerMap records;
  if (auto loaded = co_await state.store->load_all_cached()) {
    records = std::move(*loaded);
  } else {
    log::error(log_target, fmt::format("Failed to load service markers: {}", loaded.error().to_string()));
  }
  // Never null below: an unreadable set of records counts as none.
  if (!records) records = std::make_shared<const MarkerMap>();
  const MarkerMap& markers = *records;

  // Held until the return, because the loops below keep references into the manifest across their
  // awaits.
  auto hold = co_await state.desired_manifest.lock.read();
  const std::optional<manifest::Manifest>& manifest = state.desired_manifest.value;
  std::vector<ServiceInstance> instances;

  if (!manifest) {
    for (const auto& entry : markers) {
      const std::string& key = entry.first;
      const auto& marker = entry.second;
      auto instance = co_await state.discovery->marker_to_instance(marker);
      if (instance) {
        state.health_backlog.apply(*instance);
        instances.push_back(std::move(*instance));
      } else {
        // With no definition to fall back on, a record that does not convert is left out of the
        // list.
        log::warn(log_target, fmt::format("Failed to convert marker for {}: {}", key, instance.error().to_string()));
      }
    }
    co_return std::move(instances);
  }

  for (const auto& entry : manifest->services) {
    const std::string& key = entry.first;
    const auto& definition = entry.second;
    auto record = markers.find(key);
    if (record == markers.end()) {
      // Asked before the download state, so a service known to have ended on its own is shown that
      // way and not as downloading or stopped.
      if (std::optional<ServiceInstance> ended = co_await ended_instance(definition)) {
        instances.push_back(std::move(*ended));
        continue;
      }
      // Awaited apart from the choice: g++ 12 copies a temporary made inside a co_await expression bitwise.
      const bool downloading = co_await state.controller->is_downloading(key);
      ServiceInstance synthetic =
          downloading ? create_downloading_instance(definition) : create_stopped_instance(definition);
      instances.push_back(std::move(synthetic));
      continue;
    }
    auto instance = co_await state.discovery->marker_to_instance(record->second);
    if (instance) {
      state.health_backlog.apply(*instance);
      // The manifest's definition replaces the one the conversion gave, so callers see the desired
      // configuration even if the instance was started from an older one.
      instance->service = definition;
      show_ended_child(*instance);
      instances.push_back(std::move(*instance));
    } else {
      log::warn(log_target, fmt::format("Failed to convert marker for {}: {}, using Stopped status", key,
                                        instance.error().to_string()));
      // Each service of the manifest yields exactly one entry, whatever its record is like. With a
      // and b in the manifest and records for b and c, the list is a, b, c; if b does not convert,
      // it still appears, as stopped.
      instances.push_back(create_stopped_instance(definition));
    }
  }
  for (const auto& entry : markers) {
    const std::string& key = entry.first;
    const auto& marker = entry.second;
    // Already listed by the loop above.
    if (manifest->services.contains(key)) continue;
    auto instance = co_await state.discovery->marker_to_instance(marker);
    if (instance) {
      state.health_backlog.apply(*instance);
      instances.push_back(std::move(*instance));
    } else {
      log::warn(log_target,
                fmt::format("Failed to convert orphaned marker for {}: {}", key, instance.error().to_string()));
    }
  }
  co_return std::move(instances);
}

}  // namespace corvane::reconciler::reconciler
