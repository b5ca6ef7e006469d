// The stop of every instance when the engine stops.

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "log/log.hpp"
#include "reconciler/controller/stop_owner_check.hpp"
#include "reconciler/reconciler/health_update.hpp"
#include "reconciler/reconciler/reconciler.hpp"
#include "reconciler/reconciler/reconciler_log.hpp"
#include "runtime/run_in_flight.hpp"

namespace corvane::reconciler::reconciler {

namespace {

// One unit of work for the parallel stop. It owns its name and instance, so a job does not depend
// on the discovery map the instance was moved out of.
struct Running {
  std::string name;
  ServiceInstance instance;
};

// The service's name when it could not be stopped; a failed stop is logged and the others go on.
boost::asio::awaitable<std::optional<std::string>> stop_one(std::shared_ptr<controller::ServiceController> controller, Running running,
                                      std::chrono::nanoseconds forced_shutdown) {
  Result<void> stopped = co_await controller->stop(running.instance.service, forced_shutdown);
  if (stopped) {
    log::info(log_target, fmt::format("Successfully stopped service: {}", running.name));
  } else {
    log::error(log_target, fmt::format("Failed to stop service {}: {}", running.name, stopped.error().to_string()));
  }
  // An empty result means success, so the caller can treat each name that comes back as a failure.
  if (stopped) co_return std::nullopt;
  co_return running.name;
}

// A desired service that discovery did not list may still have its own process on its port: a
// daemon whose recorded leader exited. Whether nothing of it is left running.
boost::asio::awaitable<bool> stop_unrecorded(std::shared_ptr<controller::ServiceController> controller,
                                             manifest::Service service, std::chrono::nanoseconds forced_shutdown) {
  // Copied first because the service is moved into the call below, while both log messages still
  // need its name.
  const std::string name = service.name;
  Result<bool> stopped = co_await controller::stop_unrecorded_holder(*controller, std::move(service), forced_shutdown);
  if (!stopped) {
    log::error(log_target, fmt::format("Failed to stop service {}: {}", name, stopped.error().to_string()));
    co_return false;
  }
  // False is a success as well: it is not logged as a stop, and the caller still gets true. Only
  // an error counts as a failure.
  if (*stopped) log::info(log_target, fmt::format("Successfully stopped service: {}", name));
  co_return true;
}

// With "api" and "web" the message reads "Could not stop 2 services: api, web"; with "api" alone
// it reads "Could not stop 1 service: api".
CorvaneError not_stopped(const std::vector<std::string>& names) {
  return CorvaneError::service_control(
      fmt::format("Could not stop {} service{}: {}", names.size(), names.size() == 1 ? "" : "s", fmt::join(names, ", ")));
}

}  // namespace

// Stops in two passes: first the desired services that discovery did not list, one after another,
// then the discovered instances through run_in_flight. A service that cannot be stopped does not
// end the run. Its name goes into one shared list, and a non-empty list makes the whole call fail
// at the end.
boost::asio::awaitable<Result<void>> Reconciler::stop_all_services() const {
  ReconcilerState& state = *state_;
  log::info(log_target, "Stopping all services");
  const std::chrono::nanoseconds forced_shutdown = forced_shutdown_or_fallback();
  // No cycle runs meanwhile, and operations already begun end before discovery looks, so that
  // nothing they start is missed.
  auto turn = co_await state.cycle_lock.lock();
  co_await state.controller->operation_slots().wait_idle();
  // The whole backlog is taken and handed over here, before discovery and before the first stop.
  co_await save_pending_health(*state.controller, state.health_backlog, state.health_backlog.take_all(),
                               state.clock.now_monotonic());
  auto discovered = co_await state.discovery->discover_all();
  // Without a discovery result neither pass can be worked out, so the call fails before it has
  // stopped a service.
  if (!discovered) co_return fail(std::move(discovered.error()));
  std::vector<manifest::Service> unlisted;
  // With no manifest the unlisted set stays empty, and only what discovery found is stopped.
  if (std::optional<manifest::Manifest> desired = co_await get_manifest()) {
    for (auto& [name, service] : desired->services) {
      if (discovered->find(name) == discovered->end()) unlisted.push_back(std::move(service));
    }
  }
  std::vector<std::string> failed;
  for (manifest::Service& service : unlisted) {
    // The name is kept aside because the service is moved away in the same statement that may
    // report it as failed.
    std::string name = service.name;
    if (!co_await stop_unrecorded(state.controller, std::move(service), forced_shutdown)) failed.push_back(std::move(name));
  }
  if (discovered->empty()) {
    log::info(log_target, "No services to stop");
    // Failures of the first pass still count when discovery found nothing.
    if (!failed.empty()) co_return fail(not_stopped(failed));
    co_return Result<void>{};
  }
  const std::size_t total = discovered->size();
  log::info(log_target, fmt::format("Stopping {} services in parallel", total));
  std::vector<Running> running;
  running.reserve(total);
  for (auto& [name, instance] : *discovered) running.push_back(Running{name, std::move(instance)});
  // A plain function that returns the awaitable of stop_one, not a coroutine itself. stop_one
  // takes its arguments by value, so its frame holds its own controller pointer, instance and
  // timeout and does not refer back to this closure.
  std::function<boost::asio::awaitable<std::optional<std::string>>(Running)> stop = [&state,
                                                                                     forced_shutdown](Running each) {
    return stop_one(state.controller, std::move(each), forced_shutdown);
  };
  const std::vector<std::optional<std::string>> outcomes =
      co_await runtime::run_in_flight<Running, std::optional<std::string>>(std::move(running),
                                                                                  state.limits.max_in_flight, stop);
  for (const std::optional<std::string>& name : outcomes) {
    if (name) failed.push_back(*name);
  }
  // Puts the names from both passes into one alphabetical list for the log and the error.
  std::sort(failed.begin(), failed.end());
  if (!failed.empty()) {
    log::error(log_target, fmt::format("Stopped {} of {} services; could not stop: {}", total - failed.size(), total,
                                       fmt::join(failed, ", ")));
    co_return fail(not_stopped(failed));
  }
  log::info(log_target, fmt::format("All {} services stopped", total));
  co_return Result<void>{};
}

}  // namespace corvane::reconciler::reconciler
