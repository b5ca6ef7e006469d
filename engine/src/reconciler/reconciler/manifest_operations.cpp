#include <map>
#include <string>

#include <fmt/format.h>

#include "log/log.hpp"
#include "reconciler/reconciler/reconciler.hpp"
#include "reconciler/reconciler/reconciler_log.hpp"

namespace corvane::reconciler::reconciler {

boost::asio::awaitable<void> Reconciler::set_manifest(manifest::Manifest manifest) const {
  log::info(log_target, fmt::format("Setting new manifest with {} services", manifest.services.size()));
  // The key is a service's identity: records, discovery and the cycle all go by it, so a
  // definition named otherwise would be started under one name and stopped as an orphan under the
  // other, cycle after cycle.
  std::map<std::string, std::string, std::less<>> hashes;
  for (auto& [key, service] : manifest.services) {
    service.name = key;
    hashes.emplace(key, service.calculate_runtime_hash());
  }
  {
    auto hold = co_await state_->desired_manifest.lock.write();
    state_->desired_manifest.value = std::move(manifest);
    state_->desired_hashes = std::move(hashes);
  }
  // The new desired state is acted on at once, not at the next tick.
  state_->wake.wake();
}

boost::asio::awaitable<std::optional<manifest::Manifest>> Reconciler::get_manifest() const {
  auto hold = co_await state_->desired_manifest.lock.read();
  co_return state_->desired_manifest.value;
}

}  // namespace corvane::reconciler::reconciler
