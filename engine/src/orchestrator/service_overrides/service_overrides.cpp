// The user's overrides are stored first; the newest manifest is then applied again, so that the
// desired manifest carries them at once, but only while the reconcile loop runs.

#include "orchestrator/core/orchestrator.hpp"

namespace corvane::orchestrator::core {

boost::asio::awaitable<Result<void>> Orchestrator::reapply_latest_manifest() const {
  Result<std::optional<manifest::Manifest>> latest = store().get_latest_manifest();
  if (!latest) co_return fail(std::move(latest.error()));
  if (!*latest) co_return Result<void>{};
  if (!co_await reconciler().is_running()) co_return Result<void>{};
  // The pipeline reads the overrides from the store again.
  Result<manifest::Manifest> applied = co_await set_manifest(std::move(**latest));
  if (!applied) co_return fail(std::move(applied.error()));
  co_return Result<void>{};
}

boost::asio::awaitable<Result<void>> Orchestrator::set_service_overrides(manifest::ServiceOverrides overrides) const {
  if (Result<void> stored = store().set_service_overrides(overrides); !stored) co_return stored;
  co_return co_await reapply_latest_manifest();
}

boost::asio::awaitable<Result<void>> Orchestrator::clear_service_overrides() const {
  if (Result<void> cleared = store().clear_service_overrides(); !cleared) co_return cleared;
  co_return co_await reapply_latest_manifest();
}

}  // namespace corvane::orchestrator::core
