/*
 * Runs a discovery pass: loads the records, verifies and adopts them against one snapshot of the
 * machine, then cleans up those that failed, while a pool job sweeps leftovers from disk.
 * Verification finishes before the first cleanup suspends the coroutine, so every verdict of a
 * pass rests on the same snapshot. What one pass learns about adoptions, socket descriptors and
 * sweeps is kept in shared objects for the next. A cleanup compares the stored record with the one
 * found dead, because a start may save a new one in between.
 */
#include "reconciler/discovery/instance_discovery.hpp"

#include <sys/stat.h>

#include <chrono>
#include <mutex>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include <boost/asio/error.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/system/system_error.hpp>
#include <fmt/format.h>

#include "log/log.hpp"
#include "reconciler/discovery/cached_content.hpp"
#include "reconciler/discovery/discovery_log.hpp"
#include "archive/orphaned_staging.hpp"
#include "base/path_text.hpp"
#include "runtime/run_blocking.hpp"

namespace corvane::reconciler::discovery {

namespace {

using boost::asio::awaitable;

// Follows symbolic links and answers false for every stat failure, a denied folder as well as a
// missing path.
bool path_exists(const std::filesystem::path& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0;
}

// Blocking jobs own their inputs: the pool may still run one after its caller gave up.
struct RemoveContentJob {
  CachedContent content;

  Result<void> operator()() const { return remove_cached_content(content); }
};

struct SweepJob {
  // Empty: no cache to sweep.
  std::filesystem::path cache_services_dir;
  std::filesystem::path data_services_dir;
  std::chrono::system_clock::time_point records_changed_before;

  Leftovers operator()() const {
    Leftovers swept;
    if (!cache_services_dir.empty()) swept.staging = archive::sweep_orphaned_staging(cache_services_dir);
    swept.records = archive::sweep_record_temporaries(data_services_dir, records_changed_before);
    return swept;
  }
};

struct DeadRecord {
  std::string service_name;
  // Points into the pass's record map, which discover_all keeps alive until the cleanups are done.
  const InstanceMarker* found;
  // Verified and found not running, rather than unreadable or not adoptable.
  bool ended = false;
};

// An empty report logs nothing, which is what a pass without a due sweep produces.
void log_sweep(const archive::SweepReport& report, std::string_view what) {
  for (const auto& removed : report.removed) {
    log::info(log_target, fmt::format("Removed {} {}", what, base::path_text(removed)));
  }
  for (const auto& failure : report.failures) {
    log::warn(log_target,
              fmt::format("Failed to remove {} {}: {}", what, base::path_text(failure.path), failure.reason));
  }
}

}  // namespace

InstanceDiscovery::InstanceDiscovery(std::shared_ptr<InstanceStore> store, DiscoverySettings settings)
    : store_(std::move(store)), settings_(std::move(settings)) {
  if (settings_.clock == nullptr) settings_.clock = &base::system_clock();
}

awaitable<Result<ServiceInstanceMap>> InstanceDiscovery::discover_all(StartupDelays startup_delays,
                                                                      std::vector<InstanceMarker>* ended) {
  log::info(log_target, "Starting instance discovery...");
  Result<SharedMarkerMap> listed = co_await store_->load_all_internal(false);
  if (!listed) co_return fail(std::move(listed.error()));
  // Keeps the records alive for the whole pass; the map itself never changes.
  const SharedMarkerMap records = std::move(*listed);
  log::info(log_target, fmt::format("Found {} instance markers to verify", records->size()));

  // The sweep touches no record, so the pool walks the cache while the records are verified here;
  // its report is still logged after the cleanups. The sweep goes first so that its job is on the
  // pool before the verification takes this strand.
  using namespace boost::asio::experimental::awaitable_operators;
  awaitable<Leftovers> sweep = sweep_leftovers();
  // Takes the records and delays by reference. Both live in this coroutine's frame, so the pass
  // has to be awaited here and must not be detached.
  awaitable<ServiceInstanceMap> pass = adopt_and_clean(*records, startup_delays, ended);
  // Awaitables are lazy: neither half has run until this line starts them. It resumes when both
  // are done; an exception from one cancels the other and is rethrown here.
  std::tuple<Leftovers, ServiceInstanceMap> outcome = co_await (std::move(sweep) && std::move(pass));
  log_sweep(std::get<0>(outcome).staging, "unpacking leftover");
  log_sweep(std::get<0>(outcome).records, "leftover record temporary");

  ServiceInstanceMap& running = std::get<1>(outcome);
  log::info(log_target, fmt::format("Instance discovery complete. Found {} running instances", running.size()));
  // The name is a reference into the tuple, so without the explicit move the map would be copied.
  co_return std::move(running);
}

awaitable<ServiceInstanceMap> InstanceDiscovery::adopt_and_clean(const MarkerMap& records,
                                                                 const StartupDelays& startup_delays,
                                                                 std::vector<InstanceMarker>* ended) {
  // One look at the machine's sockets and processes serves every record of the pass.
  proc::SystemSnapshot live(process_table());
  {
    // The lock covers only the copying in and out of the memory, never a co_await, so a suspended
    // pass cannot hold it.
    std::lock_guard lock(descriptors_->mutex);
    live.recall_descriptors(descriptors_->last_pass);
  }
  ServiceInstanceMap running;
  AdoptionMemory::Adopted adopted;
  std::vector<DeadRecord> dead;
  for (const auto& [name, marker] : records) {
    log::debug(log_target, "Verifying instance marker for service: {}", name);
    Result<bool> alive = verify_in(marker, live, startup_delays);
    if (!alive) {
      log::error(log_target, fmt::format("Error verifying service '{}': {}", name, alive.error().to_string()));
      // A record that cannot be verified is cleaned up like a dead one, but `ended` stays false,
      // so it is not reported as a process that ended.
      dead.push_back({name, &marker});
      continue;
    }
    if (!*alive) {
      log::warn(log_target, fmt::format("Service '{}' is no longer running", name));
      dead.push_back({name, &marker, true});
      continue;
    }
    // An instance already adopted by the previous pass is the steady state, not news.
    const log::Level level = adoptions_->adopted_before(name, marker) ? log::Level::Debug : log::Level::Info;
    log::at(level, log_target, "Service '{}' is still running, adopting process", name);
    log::at(level, log_target, "Adopting service: {}", name);
    // Skips the second verification adopt_in would make: the verdict above came from the same
    // snapshot.
    Result<ServiceInstance> instance = adopt_verified(marker, level);
    if (!instance) {
      log::error(log_target, fmt::format("Failed to adopt service '{}': {}", name, instance.error().to_string()));
      dead.push_back({name, &marker});
      continue;
    }
    running.insert_or_assign(name, std::move(*instance));
    adopted.insert_or_assign(name, AdoptionMemory::instance_of(marker));
    log::at(level, log_target, "Successfully adopted service: {}", name);
  }
  // Replaces the whole set, even with an empty one. An instance missing from this pass is
  // therefore news again when a later pass finds it.
  adoptions_->remember(std::move(adopted));
  {
    std::lock_guard lock(descriptors_->mutex);
    descriptors_->last_pass = live.found_descriptors();
  }

  for (const DeadRecord& record : dead) {
    // Cleanups wait until every record was visited because each one suspends, and the snapshot
    // would age in between. The record is copied into the call, which needs its own for the
    // comparison after its awaits.
    Result<bool> cleaned = co_await cleanup_found(record.service_name, *record.found);
    if (!cleaned) {
      log::error(log_target,
                 fmt::format("Failed to cleanup dead service '{}': {}", record.service_name, cleaned.error().to_string()));
    } else if (*cleaned && record.ended && ended && record.found->service_type == "binary" && record.found->process) {
      ended->push_back(*record.found);
    }
  }
  co_return running;
}

proc::SocketDescriptorMemory InstanceDiscovery::remembered_descriptors() const {
  std::lock_guard lock(descriptors_->mutex);
  return descriptors_->last_pass;
}

awaitable<Result<void>> InstanceDiscovery::cleanup_dead(std::string_view service_name) {
  // Without a record to compare with, whatever the store holds under the name is deleted.
  Result<bool> cleaned = co_await cleanup_found(std::string(service_name), std::nullopt);
  if (!cleaned) co_return fail(std::move(cleaned.error()));
  co_return Result<void>{};
}

awaitable<Result<bool>> InstanceDiscovery::cleanup_found(std::string service_name,
                                                         std::optional<InstanceMarker> found) {
  log::info(log_target, fmt::format("Cleaning up dead instance marker for service: {}", service_name));
  Result<std::optional<InstanceMarker>> loaded = co_await store_->load(service_name);
  std::optional<InstanceMarker> current;
  // A failed load is treated like a missing record: no content is removed, since no path is known,
  // but the deletion below is still attempted.
  if (loaded) current = std::move(*loaded);
  if (found && current && *current != *found) {
    // A start saved a new record since the pass found the old one dead: it is not ours to remove.
    log::debug(log_target, "Instance marker for service {} changed since it was found dead; keeping it", service_name);
    co_return false;
  }
  // Content goes before the record, because the record is what names its path. If this await is
  // aborted, the exception skips the deletion and the next pass finds the record again. An
  // ordinary removal failure is only logged, and the record is deleted all the same.
  if (current && current->static_info) co_await remove_static_content(*current);

  // Tells whether there was a record to remove. This value stands only for the unconditional
  // deletion; the conditional one below sets its own.
  bool removed = current.has_value();
  if (found) {
    // Compares again at deletion time: the awaits since the load leave room for a start to save a
    // new record, which must survive.
    Result<bool> deleted = co_await store_->delete_marker_if(service_name, *found);
    if (!deleted) co_return fail(std::move(deleted.error()));
    if (!*deleted) {
      log::debug(log_target, "Instance marker for service {} changed since it was found dead; keeping it",
                 service_name);
      co_return false;
    }
    removed = true;
  } else {
    Result<void> deleted = co_await store_->delete_marker(service_name);
    if (!deleted) co_return fail(std::move(deleted.error()));
  }
  log::info(log_target, fmt::format("Cleaned up dead instance marker for service: {}", service_name));
  co_return removed;
}

awaitable<void> InstanceDiscovery::remove_static_content(const InstanceMarker& marker) {
  const std::filesystem::path& extracted = marker.static_info->extracted_path;
  // Content already gone is no failure; the caller goes on to delete the record.
  if (!path_exists(extracted)) co_return;
  const std::string path = base::path_text(extracted);
  const std::optional<CachedContent> content = cached_content_of(settings_.cache_dir, marker.service_name, extracted);
  if (!content) {
    log::warn(log_target, fmt::format("Not removing static content at {}: it is not the unpacked content of service "
                                      "'{}' in the cache directory",
                                      path, marker.service_name));
    co_return;
  }
  log::debug(log_target, "Removing extracted static content at: {}", path);
  std::string failure;
  try {
    // The job gets its own copy of the content description, so it does not depend on this frame
    // once it is on the pool.
    RemoveContentJob remove{*content};
    Result<void> removed = co_await runtime::run_blocking(settings_.blocking_pool, std::move(remove));
    if (!removed) failure = removed.error().message();
  } catch (const boost::system::system_error& error) {
    // A caller that gave up leaves the record for the next pass.
    if (error.code() == boost::asio::error::operation_aborted) throw;
    failure = "background task failed";
  } catch (...) {
    failure = "background task failed";
  }
  if (!failure.empty()) log::warn(log_target, fmt::format("Failed to remove static content at {}: {}", path, failure));
}

awaitable<Leftovers> InstanceDiscovery::sweep_leftovers() {
  // The plan is kept until the job is done, since the schedule is told about the result together
  // with the plan it belongs to.
  const SweepPlan plan = sweeps_->plan(std::chrono::system_clock::now());
  if (!plan.due) co_return Leftovers{};
  // An empty cache directory has to stay empty: joined with "services" it would become the
  // relative path `services`, and the job would sweep below the working directory.
  SweepJob sweep{settings_.cache_dir.empty() ? std::filesystem::path() : settings_.cache_dir / "services",
                 store_->data_dir() / "services", plan.records_changed_before};
  Leftovers found = co_await runtime::run_blocking(settings_.blocking_pool, std::move(sweep));
  // Reached only when the job returned; if the wait throws, the schedule is not told of a sweep.
  sweeps_->swept(plan, found);
  co_return found;
}

}  // namespace corvane::reconciler::discovery
