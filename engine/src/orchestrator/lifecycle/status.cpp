// The engine's status report, built afresh from separate snapshots on every call.

#include "orchestrator/core/engine_version.hpp"
#include "orchestrator/core/orchestrator.hpp"
#include "network/lan_ip.hpp"

namespace corvane::orchestrator::core {

namespace {

using namespace std::chrono_literals;

// Beyond the years RFC 3339 can write there is no next time to report.
std::optional<base::UtcTime> next_refresh(const std::optional<base::UtcTime>& last, std::chrono::nanoseconds interval) {
  if (!last) return std::nullopt;
  std::optional<base::UtcTime> next = last->plus(interval);
  // Two cases end as no time: a sum the time type cannot hold, and one in the year 10000 or later.
  if (!next || next->civil().year > 9999) return std::nullopt;
  return next;
}

}  // namespace

// Each lock is released before the next await, so the parts can stem from slightly different
// moments. While stop_loop waits for the refresh loop, the call made here to is_running waits with
// it.
boost::asio::awaitable<config::OrchestratorStatus> Orchestrator::get_status() const {
  config::OrchestratorStatus status;
  status.status =
      co_await is_running() ? config::OrchestratorStatusEnum::Running : config::OrchestratorStatusEnum::Stopped;
  {
    runtime::AsyncMutex::Guard guard = co_await state_->started_at.lock.lock();
    status.started_at = state_->started_at.value;
  }
  status.reconciler = co_await reconciler().get_status();

  auto parsed = config_.manifest_refresh_interval_duration();
  // An interval that cannot be parsed counts as 300 s, so refreshing is then reported as enabled.
  const std::chrono::nanoseconds interval = parsed ? *parsed : std::chrono::nanoseconds(300s);
  // Anything shorter than a second means disabled: 999 ms gives false, 1 s gives true.
  status.manifest_refresh_enabled = interval >= 1s;
  {
    runtime::AsyncMutex::Guard guard = co_await state_->last_manifest_refresh_at.lock.lock();
    status.last_manifest_refresh_at = state_->last_manifest_refresh_at.value;
  }
  // With a last attempt at 12:00:00 and 300 s this gives 12:05:00; before the first attempt it
  // stays empty.
  if (status.manifest_refresh_enabled) status.next_manifest_refresh_at = next_refresh(status.last_manifest_refresh_at, interval);

  status.version = std::string(engine_version);
  status.host.platform = platform_.os;
  status.host.arch = platform_.arch;
  status.host.lan_ip = network::get_lan_ip(state_->network).value_or("127.0.0.1");
  co_return status;
}

}  // namespace corvane::orchestrator::core
