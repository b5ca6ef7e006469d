#include "reconciler/reconciler/health_update.hpp"

#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "log/log.hpp"
#include "reconciler/reconciler/reconciler_log.hpp"

namespace corvane::reconciler::reconciler {

namespace {

// The record describes the instance that was checked: same process and start, or same mount.
bool same_instance(const InstanceMarker& marker, const ServiceStatus& checked) {
  if (marker.process) {
    return checked.pid == marker.process->pid && checked.started_at == marker.process->started_at;
  }
  if (marker.static_info) return !checked.pid && checked.started_at == marker.static_info->mounted_at;
  return false;
}

// By value: the slot's task may outlive the caller.
boost::asio::awaitable<Result<HealthSave>> compare_and_save(std::shared_ptr<InstanceStore> store,
                                                            std::string service_name, ServiceStatus checked,
                                                            HealthInfo health) {
  auto loaded = co_await store->load(service_name);
  if (!loaded || !*loaded) co_return HealthSave::NoRecord;
  InstanceMarker marker = std::move(**loaded);
  if (!same_instance(marker, checked)) co_return HealthSave::OtherInstance;
  marker.health = std::move(health);
  auto saved = co_await store->save(std::move(marker));
  if (!saved) co_return fail(std::move(saved.error()));
  co_return HealthSave::Saved;
}

// The outcome of each result a batch served, by its place in the batch.
using BatchOutcomes = std::vector<std::pair<std::size_t, Result<HealthSave>>>;

// compare_and_save for the results of `pending` whose services' slots the caller holds (`held`),
// their records written in one pass.
boost::asio::awaitable<Result<BatchOutcomes>> compare_and_save_all(std::shared_ptr<InstanceStore> store,
                                                                   std::vector<HealthBacklog::Pending> pending,
                                                                   std::vector<std::string> held) {
  const std::set<std::string, std::less<>> held_names(std::make_move_iterator(held.begin()),
                                                      std::make_move_iterator(held.end()));
  BatchOutcomes outcomes;
  std::vector<InstanceMarker> markers;
  std::vector<std::size_t> saved_from;
  for (std::size_t index = 0; index < pending.size(); ++index) {
    HealthBacklog::Pending& result = pending[index];
    if (!held_names.contains(result.service_name)) continue;
    auto loaded = co_await store->load(result.service_name);
    if (!loaded || !*loaded) {
      outcomes.emplace_back(index, HealthSave::NoRecord);
      continue;
    }
    InstanceMarker marker = std::move(**loaded);
    if (!same_instance(marker, result.checked)) {
      outcomes.emplace_back(index, HealthSave::OtherInstance);
      continue;
    }
    marker.health = std::move(result.health);
    markers.push_back(std::move(marker));
    saved_from.push_back(index);
  }
  std::vector<Result<void>> saved = co_await store->save_all(std::move(markers));
  for (std::size_t each = 0; each < saved.size(); ++each) {
    if (saved[each]) {
      outcomes.emplace_back(saved_from[each], HealthSave::Saved);
    } else {
      outcomes.emplace_back(saved_from[each], fail(std::move(saved[each].error())));
    }
  }
  co_return outcomes;
}

// A save that failed: logged, and its result waits in the backlog again.
void note_failed_save(HealthBacklog& backlog, HealthBacklog::Pending result, const CorvaneError& error,
                      HealthBacklog::TimePoint now) {
  log::warn(log_target,
            fmt::format("Failed to save health check update for {}: {}", result.service_name, error.to_string()));
  backlog.retry(std::move(result), now);
}

}  // namespace

boost::asio::awaitable<Result<HealthSave>> save_health_if_same_instance(controller::ServiceController& controller,
                                                                        std::string service_name,
                                                                        ServiceStatus checked, HealthInfo health) {
  // Named before it is awaited: g++ 12 would destroy a capturing temporary twice.
  std::function<boost::asio::awaitable<Result<HealthSave>>()> operation =
      [store = controller.store(), service_name, checked = std::move(checked), health = std::move(health)] {
        return compare_and_save(store, service_name, checked, health);
      };
  co_return co_await controller.operation_slots().run<HealthSave>(std::move(service_name), std::move(operation));
}

boost::asio::awaitable<std::optional<HealthSave>> save_health_now(controller::ServiceController& controller,
                                                                  HealthBacklog& backlog, HealthBacklog::Pending result,
                                                                  HealthBacklog::TimePoint now) {
  Result<HealthSave> saved =
      co_await save_health_if_same_instance(controller, result.service_name, result.checked, result.health);
  if (saved) co_return *saved;
  note_failed_save(backlog, std::move(result), saved.error(), now);
  co_return std::nullopt;
}

boost::asio::awaitable<void> save_pending_health(controller::ServiceController& controller, HealthBacklog& backlog,
                                                 std::vector<HealthBacklog::Pending> pending,
                                                 HealthBacklog::TimePoint now) {
  if (pending.empty()) co_return;
  // The services no operation is busy with are served together: their records are written in one
  // pass, which syncs far less often than a save for each.
  std::vector<std::string> names;
  names.reserve(pending.size());
  for (const HealthBacklog::Pending& each : pending) names.push_back(each.service_name);
  // Named before it is awaited: g++ 12 would destroy a capturing temporary twice.
  std::function<boost::asio::awaitable<Result<BatchOutcomes>>(std::vector<std::string>)> operation =
      [store = controller.store(), pending](std::vector<std::string> held) {
        return compare_and_save_all(store, pending, std::move(held));
      };
  Result<BatchOutcomes> outcomes =
      co_await controller.operation_slots().run_on_idle<BatchOutcomes>(std::move(names), std::move(operation));
  std::vector<bool> served(pending.size(), false);
  if (outcomes) {
    for (auto& [index, saved] : *outcomes) {
      served[index] = true;
      if (!saved) note_failed_save(backlog, std::move(pending[index]), saved.error(), now);
    }
  }
  // The others one by one, each in its own slot once that is free.
  for (std::size_t index = 0; index < pending.size(); ++index) {
    if (!served[index]) co_await save_health_now(controller, backlog, std::move(pending[index]), now);
  }
}

}  // namespace corvane::reconciler::reconciler
