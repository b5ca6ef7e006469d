#pragma once
// An instance discovery over a fresh data and cache folder, with a manual clock, the store's file
// seam, and helpers for records of real processes and for a fabricated /proc.

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "log/capture_sink.hpp"
#include "reconciler/discovery/instance_discovery.hpp"
#include "reconciler/sample_markers.hpp"
#include "reconciler/store/store_fixture.hpp"
#include "proc/child_group.hpp"
#include "proc/proc_fixture.hpp"
#include "proc/process_table.hpp"
#include "runtime/run_with_deadline.hpp"
#include "support/wait_until.hpp"

namespace corvane::reconciler::discovery::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using corvane::reconciler::testing::ScriptedFiles;

using corvane::testing::wait_until;

// Far above any pid_max (2^22): certainly no process.
inline constexpr std::uint32_t absent_pid = 4'194'400;

// A binary record of a process that really runs, with its real start time.
inline InstanceMarker record_of(std::string name, pid_t pid, std::optional<std::uint16_t> port = std::nullopt) {
  InstanceMarker marker = corvane::reconciler::testing::binary_marker(std::move(name));
  marker.process->pid = static_cast<std::uint32_t>(pid);
  marker.process->port = port;
  if (auto started = proc::ProcessTable().start_time(pid)) marker.process->started_at = *started;
  marker.health.next_check.reset();
  return marker;
}

inline InstanceMarker dead_record(std::string name) {
  InstanceMarker marker = corvane::reconciler::testing::binary_marker(std::move(name));
  marker.process->pid = absent_pid;
  return marker;
}

// A process in the fabricated table that started at `started` (boot time of the fixture plus ticks).
inline void fake_process(corvane::testing::ProcFixture& proc, pid_t pid, base::UtcTime started, pid_t ppid = 1) {
  const auto boot = base::UtcTime::from_unix_seconds(1735689600);
  const auto after_boot = started.since(boot).value();
  const auto ticks = static_cast<std::uint64_t>(after_boot.count()) *
                     static_cast<std::uint64_t>(proc::ProcessTable::system_ticks_per_second()) / 1'000'000'000ULL;
  proc.process(pid, 'S', ppid, pid, ticks);
}

// A sleeping child: a live pid for records checked against a fabricated table.
inline std::unique_ptr<corvane::testing::ChildGroup> sleeper() {
  auto child = std::make_unique<corvane::testing::ChildGroup>("echo ready >&3; exec 3>&-; exec sleep 60");
  child->wait_ready();
  return child;
}

class DiscoveryTest : public ::testing::Test {
 protected:
  DiscoveryTest() {
    auto created = InstanceStore::create(root() / "data", runtime.blocking_pool(), clock, files);
    EXPECT_TRUE(created);
    store = *created;
    // Records of real processes carry real start times; an hour on, none of them is young.
    clock.set_utc(base::system_clock().now_utc().plus(1h).value());
    discovery = make_discovery("/proc");
    logs.clear();
  }

  std::unique_ptr<InstanceDiscovery> make_discovery(fs::path proc_root, DiscoveryLimits limits = {}) {
    DiscoverySettings settings{root() / "cache", runtime.blocking_pool(), &clock, std::move(proc_root), limits};
    return std::make_unique<InstanceDiscovery>(store, std::move(settings));
  }

  const fs::path& root() const { return temp.path(); }
  fs::path record_path(const std::string& name) const { return root() / "data" / "services" / name / "instance.json"; }
  fs::path extracted_dir(const std::string& name, const std::string& hash = "0123456789abcdef") const {
    return root() / "cache" / "services" / name / hash / "extracted";
  }

  // A static record whose content folder exists in the cache.
  InstanceMarker static_record(std::string name, std::uint16_t port) {
    InstanceMarker marker = corvane::reconciler::testing::static_marker(name);
    marker.static_info->port = port;
    marker.static_info->extracted_path = extracted_dir(name);
    fs::create_directories(marker.static_info->extracted_path);
    std::ofstream(marker.static_info->extracted_path / "index.html") << "SITE";
    return marker;
  }

  void put(const InstanceMarker& marker) {
    corvane::reconciler::testing::write_text(record_path(marker.service_name), format_instance_marker(marker).value());
  }

  template <class T>
  T run(boost::asio::awaitable<T> operation) {
    std::optional<T> result;
    EXPECT_TRUE(runtime::testing::run_with_deadline(
        runtime, [](boost::asio::awaitable<T> op, std::optional<T>& out) -> boost::asio::awaitable<void> {
          out.emplace(co_await std::move(op));
        }(std::move(operation), result)));
    if (!result) std::abort();
    return std::move(*result);
  }

  Result<bool> verify(const InstanceMarker& marker, InstanceDiscovery* with = nullptr) {
    return run((with ? *with : *discovery).verify_instance(marker));
  }
  Result<ServiceInstanceMap> pass(StartupDelays delays = {}, InstanceDiscovery* with = nullptr) {
    return run((with ? *with : *discovery).discover_all(std::move(delays)));
  }

  // Index of the first event with exactly this message, or -1.
  std::ptrdiff_t position(std::string_view message) const {
    const auto messages = logs.messages();
    const auto found = std::find(messages.begin(), messages.end(), message);
    return found == messages.end() ? -1 : found - messages.begin();
  }

  log::CaptureSink logs;
  corvane::testing::TempDir temp{"corvane-discovery"};
  base::ManualClock clock;
  std::shared_ptr<ScriptedFiles> files = std::make_shared<ScriptedFiles>();
  runtime::Runtime runtime;
  std::shared_ptr<InstanceStore> store;
  std::unique_ptr<InstanceDiscovery> discovery;
};

}  // namespace corvane::reconciler::discovery::testing
