#include <fmt/format.h>

#include "log/log.hpp"
#include "reconciler/reconciler/reconciler.hpp"
#include "reconciler/reconciler/reconciler_log.hpp"
#include "reconciler/reconciler/recorded_process.hpp"
#include "utils/runtime/run_blocking.hpp"

namespace corvane::reconciler::reconciler {

namespace {

boost::asio::awaitable<bool> binary_instance_running(ReconcilerState& state, const std::string& name) {
  // A record that cannot be read lets the start go on; the controller's own checks decide.
  auto record = co_await state.store->load(name);
  if (!record || !*record) co_return false;
  const InstanceMarker& marker = **record;
  if (marker.service_type != "binary" || !marker.process) co_return false;
  auto probe = [processes = state.controller->process_table(), process = *marker.process] {
    return recorded_process_alive(processes, process);
  };
  co_return co_await utils::runtime::run_blocking(state.blocking_pool, std::move(probe));
}

}  // namespace

boost::asio::awaitable<Result<void>> Reconciler::start_service(std::string name, WhenRunning when_running) const {
  ReconcilerState& state = *state_;
  // Held across the start, so the manifest cannot change under it.
  auto hold = co_await state.desired_manifest.lock.read();
  const std::optional<manifest::Manifest>& manifest = state.desired_manifest.value;
  if (!manifest) co_return fail(CorvaneError::service_not_found(name));
  auto found = manifest->services.find(name);
  if (found == manifest->services.end()) co_return fail(CorvaneError::service_not_found(name));
  const manifest::Service definition = found->second;

  // The user's start begins the restart bookkeeping afresh.
  state.exits.forget(name);
  const bool running_counts = when_running == WhenRunning::counts_as_started;
  const bool running = co_await binary_instance_running(state, name);
  if (running && !running_counts) co_return fail(CorvaneError::service(name, "Service is already running"));
  if (!running) {
    auto started = co_await state.controller->start(definition);
    if (!started) {
      // Queued behind another operation of the service, the start may find the instance it began.
      const bool begun_meanwhile = running_counts && co_await binary_instance_running(state, name);
      if (!begun_meanwhile) co_return fail(std::move(started.error()));
    }
  }
  {
    auto stopped = co_await state.user_stopped.lock.write();
    state.user_stopped.value.erase(name);
  }
  log::info(log_target, fmt::format("Service '{}' started", name));
  // Its dependents may start now.
  state.wake.wake();
  co_return Result<void>{};
}

boost::asio::awaitable<Result<void>> Reconciler::stop_service(std::string name) const {
  ReconcilerState& state = *state_;
  std::optional<ServiceInstance> instance = co_await get_service(name);
  if (!instance) co_return fail(CorvaneError::service_not_found(name));
  const std::chrono::nanoseconds forced = forced_shutdown_or_fallback();
  // Before the stop and kept whatever it gives: the loop must not start the service meanwhile.
  {
    auto stopped = co_await state.user_stopped.lock.write();
    state.user_stopped.value.insert(name);
  }
  auto result = co_await state.controller->stop(instance->service, forced);
  if (result) log::info(log_target, fmt::format("Service '{}' stopped", name));
  state.wake.wake();
  co_return result;
}

}  // namespace corvane::reconciler::reconciler
