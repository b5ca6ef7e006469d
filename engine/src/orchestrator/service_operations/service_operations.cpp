// The engine's operations on one service, routed through the reconciler, and its running test.

#include <fmt/format.h>

#include "orchestrator/core/orchestrator.hpp"
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace corvane::orchestrator::core {

namespace {

using namespace std::chrono_literals;

constexpr std::chrono::milliseconds restart_pause = 100ms;

// For the action "stop" the text reads "Failed to stop: " followed by the cause.
CorvaneError wrapped(const std::string& name, std::string_view action, const CorvaneError& cause) {
  return CorvaneError::service(name, fmt::format("Failed to {}: {}", action, cause));
}

}  // namespace

boost::asio::awaitable<Result<void>> Orchestrator::start_service(std::string name) const {
  // The name is not moved into the call, because the error path still needs it.
  Result<void> started = co_await reconciler().start_service(name);
  if (!started) co_return fail(wrapped(name, "start", started.error()));
  co_return Result<void>{};
}

boost::asio::awaitable<Result<void>> Orchestrator::stop_service(std::string name) const {
  Result<void> stopped = co_await reconciler().stop_service(name);
  if (!stopped) co_return fail(wrapped(name, "stop", stopped.error()));
  co_return Result<void>{};
}

boost::asio::awaitable<Result<void>> Orchestrator::restart_service(std::string name) const {
  // A failed stop ends the restart before the pause; its error was already wrapped by stop_service
  // and is passed on as it is.
  if (Result<void> stopped = co_await stop_service(name); !stopped) co_return stopped;
  boost::asio::steady_timer pause(state_->executor, restart_pause);
  co_await pause.async_wait(boost::asio::use_awaitable);
  // During the pause the service may have been started by someone else, which a restart accepts as
  // its goal reached. The public start_service keeps the reconciler's default instead.
  Result<void> started =
      co_await reconciler().start_service(name, ::corvane::reconciler::reconciler::Reconciler::WhenRunning::counts_as_started);
  if (!started) co_return fail(wrapped(name, "start", started.error()));
  co_return Result<void>{};
}

// True when either the refresh slot holds a handle or the reconciler runs. Only the handle's
// presence counts: a refresh loop that ended by itself is still reported until the slot is
// emptied.
boost::asio::awaitable<bool> Orchestrator::is_running() const {
  bool refresh_loop_held = false;
  {
    // This lock is released before the reconciler is asked, so it is not held across that await.
    utils::runtime::AsyncMutex::Guard guard = co_await state_->manifest_refresh_handle.lock.lock();
    refresh_loop_held = state_->manifest_refresh_handle.value.has_value();
  }
  // Asked in every case, so that its own hung warning is logged whenever it applies.
  const bool reconciler_running = co_await reconciler().is_running();
  co_return refresh_loop_held || reconciler_running;
}

}  // namespace corvane::orchestrator::core
