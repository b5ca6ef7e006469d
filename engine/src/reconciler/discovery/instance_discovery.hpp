#pragma once
// Finds the instances the engine started before, also after the engine itself restarted: verifies
// each instance record against the live system, adopts the live instances and removes what the
// dead ones left on disk. One object per reconciler, shared by every task that runs a pass.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "error/result.hpp"
#include "log/level.hpp"
#include "reconciler/discovery/adoption_memory.hpp"
#include "reconciler/discovery/sweep_schedule.hpp"
#include "reconciler/store/instance_store.hpp"
#include "reconciler/types/instance_marker.hpp"
#include "reconciler/types/service_instance.hpp"
#include "archive/orphaned_staging.hpp"
#include "base/clock.hpp"
#include "proc/process_table.hpp"
#include "proc/socket_descriptor_memory.hpp"
#include "proc/system_snapshot.hpp"
#include "runtime/blocking_pool.hpp"
#include "base/utc_time.hpp"

namespace corvane::reconciler::discovery {

using ServiceInstanceMap = std::map<std::string, ServiceInstance, std::less<>>;

// Per service, the health-check delay of the manifest's current definition: a live process that has
// not bound its port yet is kept while it is younger than the longer of this and the bind grace.
using StartupDelays = std::map<std::string, std::chrono::nanoseconds, std::less<>>;

struct DiscoveryLimits {
  // How long a freshly started process may run before its port must be held.
  std::chrono::nanoseconds port_bind_grace = std::chrono::seconds(60);
};

// Whether `pid` is a child this engine launched for `service_name`, with `started_at` as its
// record's start time, and has not reaped yet. The engine holds such a child's pid until it reaps
// it, so no other process can have it: it is the recorded process without a look at /proc.
using UnreapedChild = std::function<bool(const std::string& service_name, pid_t pid, base::UtcTime started_at)>;

struct DiscoverySettings {
  // `<cache_dir>/services/<name>/<hash>/extracted` is the only content a cleanup removes.
  std::filesystem::path cache_dir;
  runtime::BlockingPool& blocking_pool;
  const base::Clock* clock = &base::system_clock();
  // The /proc tree read for processes and sockets; tests point it at a fixture.
  std::filesystem::path proc_root = "/proc";
  DiscoveryLimits limits;
  // Empty: every recorded process is looked up in /proc (adopted ones always are).
  UnreapedChild unreaped_child;
};

class InstanceDiscovery {
 public:
  InstanceDiscovery(std::shared_ptr<InstanceStore> store, DiscoverySettings settings);

  // One pass: every record read from disk (never from the cache) is verified; live instances are
  // adopted into the result, the others cleaned up once all were visited. Fails only when the
  // records cannot be listed.
  // `ended`, when given, receives the binary records found no longer running whose cleanup removed
  // them in this pass (not those already gone or replaced by then): instances whose process ended.
  boost::asio::awaitable<Result<ServiceInstanceMap>> discover_all(StartupDelays startup_delays = {},
                                                                 std::vector<InstanceMarker>* ended = nullptr);

  // Whether the recorded instance still runs; a Manifest error for an invalid record.
  boost::asio::awaitable<Result<bool>> verify_instance(const InstanceMarker& marker) const;

  // Removes a static instance's unpacked content, then the record. Never signals a process.
  boost::asio::awaitable<Result<void>> cleanup_dead(std::string_view service_name);

  // The record as a service instance with a definition rebuilt from it; looks at nothing live.
  boost::asio::awaitable<Result<ServiceInstance>> marker_to_instance(const InstanceMarker& marker) const;

  // Verifies a live record once more and rebuilds it as marker_to_instance does, ready for its
  // next health check.
  boost::asio::awaitable<Result<ServiceInstance>> adopt_process(const InstanceMarker& marker) const;

  const std::shared_ptr<InstanceStore>& store() const { return store_; }

  // Where the last pass found the port's socket of each process it asked about: the descriptor the
  // next pass reads first.
  proc::SocketDescriptorMemory remembered_descriptors() const;

  // The process holding a local port, from fresh socket tables; a Process error when they cannot
  // be read.
  boost::asio::awaitable<Result<std::optional<std::uint32_t>>> port_owner(std::uint16_t port) const;
  // The direct children of the process, from a fresh process table.
  std::vector<std::uint32_t> find_child_pids(std::uint32_t pid) const;
  // Whether the recorded process still runs: alive (a zombie too) and started when the record says.
  // A pid that must not be probed, or one given to another program since, counts as gone; what
  // cannot be told counts as alive.
  bool verify_process_identity(std::uint32_t pid, base::UtcTime started_at) const;

 private:
  // Verification and adoption against one look at the machine, shared by every record of a pass.
  Result<bool> verify_in(const InstanceMarker& marker, proc::SystemSnapshot& live,
                         const StartupDelays& startup_delays) const;
  Result<bool> verify_binary(const InstanceMarker& marker, proc::SystemSnapshot& live,
                             const StartupDelays& startup_delays) const;
  Result<bool> verify_static(const InstanceMarker& marker, proc::SystemSnapshot& live) const;
  // `service_name`, when given, lets a child this engine has not reaped answer without /proc.
  bool process_is_recorded_one(std::uint32_t pid, base::UtcTime started_at, proc::SystemSnapshot& live,
                               const std::string* service_name = nullptr) const;
  // Whether a live process whose port is not held yet may still be binding it.
  bool still_starting(const InstanceMarker& marker, const StartupDelays& startup_delays) const;
  // `level` is that of its lines: an instance the previous pass adopted too is told at DEBUG.
  Result<ServiceInstance> adopt_in(const InstanceMarker& marker, proc::SystemSnapshot& live,
                                   const StartupDelays& startup_delays, log::Level level = log::Level::Info) const;
  // adopt_in's adoption of a record that was just verified against the same look at the machine.
  Result<ServiceInstance> adopt_verified(const InstanceMarker& marker, log::Level level) const;
  // The cleanup of a record that a pass found dead: nothing is removed when the store holds
  // another record of the service by now.
  // True when it removed the record.
  boost::asio::awaitable<Result<bool>> cleanup_found(std::string service_name, std::optional<InstanceMarker> found);
  boost::asio::awaitable<void> remove_static_content(const InstanceMarker& marker);
  // Verifies and adopts every record against one look at the machine, then cleans up the dead.
  boost::asio::awaitable<ServiceInstanceMap> adopt_and_clean(const MarkerMap& records,
                                                             const StartupDelays& startup_delays,
                                                             std::vector<InstanceMarker>* ended);
  // The cache's unpacking leftovers, and the record temporaries older than one cycle, when the
  // schedule has the sweep due.
  boost::asio::awaitable<Leftovers> sweep_leftovers();
  proc::ProcessTable process_table() const;

  std::shared_ptr<InstanceStore> store_;
  DiscoverySettings settings_;
  std::shared_ptr<AdoptionMemory> adoptions_ = std::make_shared<AdoptionMemory>();
  std::shared_ptr<SweepSchedule> sweeps_ = std::make_shared<SweepSchedule>(std::chrono::system_clock::now());
  // Where the last pass found each recorded process's socket: the next pass reads that descriptor
  // first. Each pass keeps only what it found, so processes gone or no longer asked about drop out.
  struct RememberedDescriptors {
    std::mutex mutex;
    proc::SocketDescriptorMemory last_pass;
  };
  std::shared_ptr<RememberedDescriptors> descriptors_ = std::make_shared<RememberedDescriptors>();
};

}  // namespace corvane::reconciler::discovery
