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
  const MarkerMap none;
  const MarkerMap& markers = records ? *records : none;

  auto hold = co_await state.desired_manifest.lock.read();
  const std::optional<manifest::Manifest>& manifest = state.desired_manifest.value;
  std::vector<ServiceInstance> instances;

  if (!manifest) {
    for (const auto& [key, marker] : markers) {
      auto instance = co_await state.discovery->marker_to_instance(marker);
      if (instance) {
        instances.push_back(std::move(*instance));
      } else {
        log::warn(log_target, fmt::format("Failed to convert marker for {}: {}", key, instance.error().to_string()));
      }
    }
    co_return instances;
  }

  for (const auto& [key, definition] : manifest->services) {
    auto record = markers.find(key);
    if (record == markers.end()) {
      instances.push_back(co_await state.controller->is_downloading(key) ? create_downloading_instance(definition)
                                                                         : create_stopped_instance(definition));
      continue;
    }
    auto instance = co_await state.discovery->marker_to_instance(record->second);
    if (instance) {
      instance->service = definition;
      instances.push_back(std::move(*instance));
    } else {
      log::warn(log_target, fmt::format("Failed to convert marker for {}: {}, using Stopped status", key,
                                        instance.error().to_string()));
      instances.push_back(create_stopped_instance(definition));
    }
  }
  for (const auto& [key, marker] : markers) {
    if (manifest->services.contains(key)) continue;
    auto instance = co_await state.discovery->marker_to_instance(marker);
    if (instance) {
      instances.push_back(std::move(*instance));
    } else {
      log::warn(log_target,
                fmt::format("Failed to convert orphaned marker for {}: {}", key, instance.error().to_string()));
    }
  }
  co_return instances;
}

}  // namespace corvane::reconciler::reconciler
