// One refresh attempt: the newest stored manifest is loaded again from where it came from.

#include <fmt/format.h>

#include "log/log.hpp"
#include "orchestrator/core/log_targets.hpp"
#include "orchestrator/core/orchestrator.hpp"

namespace corvane::orchestrator::core {

boost::asio::awaitable<Result<manifest::Manifest>> Orchestrator::refresh_manifest() const {
  // Recorded before anything can fail: the status shows when the latest attempt began.
  const base::UtcTime began = state_->clock.now_utc();
  {
    runtime::AsyncMutex::Guard guard = co_await state_->last_manifest_refresh_at.lock.lock();
    state_->last_manifest_refresh_at.value = began;
  }

  Result<std::optional<manifest::Manifest>> latest = store().get_latest_manifest();
  if (!latest) co_return fail(std::move(latest.error()));
  if (!*latest) {
    log::debug(manifest_log_target, "No manifest currently loaded");
    co_return fail(CorvaneError::config("No manifest currently loaded"));
  }
  if (!(*latest)->source) {
    log::debug(manifest_log_target, "No manifest source tracked, cannot refresh");
    co_return fail(CorvaneError::config("Cannot refresh manifest: no source URL available"));
  }

  std::string source = std::move(*(*latest)->source);
  if (source.starts_with("http://") || source.starts_with("https://")) {
    log::debug(manifest_log_target, fmt::format("Refreshing manifest from URL: {}", source));
    co_return co_await set_manifest_from_url(std::move(source));
  }
  log::debug(manifest_log_target, fmt::format("Refreshing manifest from file: {}", source));
  co_return co_await set_manifest_from_file(std::move(source));
}

}  // namespace corvane::orchestrator::core
