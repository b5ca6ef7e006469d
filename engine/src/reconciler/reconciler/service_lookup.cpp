/*
 * Finds one service by name, combining its stored record with its definition in the manifest.
 */
#include <fmt/format.h>

#include "log/log.hpp"
#include "reconciler/reconciler/reconciler.hpp"
#include "reconciler/reconciler/reconciler_log.hpp"

namespace corvane::reconciler::reconciler {

// A non-null `manifest` must stay valid and unchanged across the awaits here, so the caller keeps
// its lock held until this ends.
boost::asio::awaitable<std::optional<ServiceInstance>> Reconciler::lookup_service(
    std::string name, const manifest::Manifest* manifest) const {
  ReconcilerState& state = *state_;
  if (manifest) {
    if (auto found = manifest->services.find(name); found != manifest->services.end()) {
      const manifest::Service& definition = found->second;
      auto record = co_await state.store->load(name);
      // A failed load is treated like a missing record, so a service of the manifest still gets an
      // answer.
      if (!record || !*record) {
        if (std::optional<ServiceInstance> ended = co_await ended_instance(definition)) co_return std::move(*ended);
        if (co_await state.controller->is_downloading(name)) co_return create_downloading_instance(definition);
        co_return create_stopped_instance(definition);
      }
      if (auto instance = co_await state.discovery->marker_to_instance(**record)) {
        state.health_backlog.apply(*instance);
        // Shows the desired definition in place of the one the conversion gave.
        instance->service = definition;
        show_ended_child(*instance);
        co_return std::move(*instance);
      }
      // A record that does not convert is looked at once more below, as if the manifest lacked it.
    }
  }

  // Reached without a manifest, for a name it lacks, or after a failed conversion. Here the
  // instance keeps the definition its conversion gives, and a failure yields nothing instead of a
  // stopped instance.
  auto record = co_await state.store->load(name);
  if (!record) {
    log::error(log_target, fmt::format("Failed to load service {}: {}", name, record.error().to_string()));
    co_return std::nullopt;
  }
  if (!*record) co_return std::nullopt;
  auto instance = co_await state.discovery->marker_to_instance(**record);
  if (!instance) co_return std::nullopt;
  state.health_backlog.apply(*instance);
  co_return std::move(*instance);
}

boost::asio::awaitable<std::optional<ServiceInstance>> Reconciler::get_service(std::string name) const {
  auto hold = co_await state_->desired_manifest.lock.read();
  const std::optional<manifest::Manifest>& manifest = state_->desired_manifest.value;
  // Awaited inside this coroutine, so `hold` outlives the whole lookup.
  co_return co_await lookup_service(std::move(name), manifest ? &*manifest : nullptr);
}

}  // namespace corvane::reconciler::reconciler
