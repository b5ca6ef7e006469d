// The stop of every instance when the engine stops.

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "log/log.hpp"
#include "reconciler/reconciler/reconciler.hpp"
#include "reconciler/reconciler/reconciler_log.hpp"
#include "utils/runtime/run_in_flight.hpp"

namespace corvane::reconciler::reconciler {

namespace {

struct Running {
  std::string name;
  ServiceInstance instance;
};

// Always true: a failed stop is logged and the others go on.
boost::asio::awaitable<bool> stop_one(std::shared_ptr<controller::ServiceController> controller, Running running,
                                      std::chrono::nanoseconds forced_shutdown) {
  Result<void> stopped = co_await controller->stop(running.instance.service, forced_shutdown);
  if (stopped) {
    log::info(log_target, fmt::format("Successfully stopped service: {}", running.name));
  } else {
    log::error(log_target, fmt::format("Failed to stop service {}: {}", running.name, stopped.error().to_string()));
  }
  co_return true;
}

}  // namespace

boost::asio::awaitable<Result<void>> Reconciler::stop_all_services() const {
  ReconcilerState& state = *state_;
  log::info(log_target, "Stopping all services");
  const std::chrono::nanoseconds forced_shutdown = forced_shutdown_or_fallback();
  // No cycle runs meanwhile, and operations already begun end before discovery looks, so that
  // nothing they start is missed.
  auto turn = co_await state.cycle_lock.lock();
  co_await state.controller->operation_slots().wait_idle();
  auto discovered = co_await state.discovery->discover_all();
  if (!discovered) co_return fail(std::move(discovered.error()));
  if (discovered->empty()) {
    log::info(log_target, "No services to stop");
    co_return Result<void>{};
  }
  const std::size_t total = discovered->size();
  log::info(log_target, fmt::format("Stopping {} services in parallel", total));
  std::vector<Running> running;
  running.reserve(total);
  for (auto& [name, instance] : *discovered) running.push_back(Running{name, std::move(instance)});
  std::function<boost::asio::awaitable<bool>(Running)> stop = [&state, forced_shutdown](Running each) {
    return stop_one(state.controller, std::move(each), forced_shutdown);
  };
  co_await utils::runtime::run_in_flight<Running, bool>(std::move(running), state.limits.max_in_flight, stop);
  log::info(log_target, fmt::format("All {} services stopped", total));
  co_return Result<void>{};
}

}  // namespace corvane::reconciler::reconciler
