// Whether a recorded instance still runs: its process alive and the same one, its port held by it or
// a direct child; a static instance's content on disk and its port held.

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <span>

#include <fmt/format.h>

#include "log/log.hpp"
#include "reconciler/discovery/discovery_log.hpp"
#include "reconciler/discovery/instance_discovery.hpp"
#include "reconciler/health/utc_display.hpp"
#include "base/path_text.hpp"
#include "proc/process_id.hpp"
#include "proc/process_identity.hpp"

namespace corvane::reconciler::discovery {

namespace {

using boost::asio::awaitable;
using proc::ProcessIdentity;

// Also used for ids that were refused without a probe, so the line does not prove that the process
// table was read.
void log_gone(std::uint32_t pid) { log::debug(log_target, "Process {} does not exist", pid); }

CorvaneError sockets_error(const std::string& text) {
  return CorvaneError::process(fmt::format("Failed to get sockets: {}", text));
}

// Callers go on to report the instance as alive: unreadable socket tables are no evidence that it
// died.
void log_unchecked_port(std::uint16_t port, const std::string& socket_error) {
  log::warn(log_target,
            fmt::format("Failed to check port {} ownership: {}", port, sockets_error(socket_error).to_string()));
}

bool path_exists(const std::filesystem::path& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0;
}

}  // namespace

// Built anew for each call from the configured root, so tables made here follow a test's fixture
// tree.
proc::ProcessTable InstanceDiscovery::process_table() const { return proc::ProcessTable(settings_.proc_root); }

// Goes from the cheapest certain answer to the costliest: refused ids, the engine's own children,
// a signal probe, then the start time from the process table. Only positive evidence of absence or
// of another start time gives false; every doubt gives true, because a false verdict leads a pass
// to delete the record of an instance that may still run.
bool InstanceDiscovery::process_is_recorded_one(std::uint32_t pid, base::UtcTime started_at,
                                                proc::SystemSnapshot& live, const std::string* service_name) const {
  // Ids that could address a group or the engine itself are never probed.
  const std::optional<pid_t> probed = proc::signallable_pid(pid);
  if (!probed || live.is_engine_process(*probed)) {
    log_gone(pid);
    return false;
  }
  // The engine's own unreaped child of this very launch: its pid cannot have been reused.
  if (service_name != nullptr && settings_.unreaped_child &&
      settings_.unreaped_child(*service_name, *probed, started_at)) {
    return true;
  }
  bool may_be_hidden = false;
  // Signal 0 delivers nothing; the kernel only checks that the process exists and may be
  // signalled. ESRCH therefore proves absence, while any other error leaves the question to the
  // identity check.
  if (::kill(*probed, 0) != 0) {
    if (errno == ESRCH) {
      log_gone(pid);
      return false;
    }
    log::warn(log_target, fmt::format("Cannot verify process {} (permission denied)", pid));
    // A process we may not signal can be hidden from our process table as well.
    may_be_hidden = true;
  }
  const proc::IdentityCheck identity = proc::check_process_identity(live, *probed, started_at);
  switch (identity.identity) {
    case ProcessIdentity::Same:
      return true;
    case ProcessIdentity::Gone:
      // The probe failed with something other than ESRCH, so an absent table entry may only mean
      // that it is hidden from us.
      if (may_be_hidden) return true;
      log_gone(pid);
      return false;
    case ProcessIdentity::Other:
      log::debug(log_target,
                 "Process {} started at {}, not at the recorded {}: the id now belongs to "
                 "another program",
                 pid, health::utc_display_text(*identity.started), health::utc_display_text(started_at));
      return false;
    // Leaves the switch for the warning below, which keeps the instance.
    case ProcessIdentity::Unknown:
      break;
  }
  log::warn(log_target, fmt::format("Cannot tell whether process {} is the recorded one: {}", pid, identity.problem));
  return true;
}

bool InstanceDiscovery::verify_process_identity(std::uint32_t pid, base::UtcTime started_at) const {
  proc::SystemSnapshot live(process_table());
  // No service name is passed, so the shortcut for unreaped children does not apply and the
  // process table has to answer.
  return process_is_recorded_one(pid, started_at, live);
}

awaitable<Result<std::optional<std::uint32_t>>> InstanceDiscovery::port_owner(std::uint16_t port) const {
  proc::SystemSnapshot live(process_table());
  auto owner = live.port_owner(port);
  if (!owner) co_return fail(sockets_error(owner.error()));
  // Two levels of result: an outer failure means the tables were unreadable, an empty inner value
  // means that nobody holds the port.
  if (!*owner) co_return std::optional<std::uint32_t>{};
  co_return std::optional<std::uint32_t>(static_cast<std::uint32_t>(**owner));
}

std::vector<std::uint32_t> InstanceDiscovery::find_child_pids(std::uint32_t pid) const {
  std::vector<std::uint32_t> children;
  const std::optional<pid_t> parent = proc::signallable_pid(pid);
  // An id that must not be signalled gets an empty list, the same answer as a process without
  // children.
  if (!parent) return children;
  for (const pid_t child : process_table().children_of(*parent)) children.push_back(static_cast<std::uint32_t>(child));
  return children;
}

bool InstanceDiscovery::still_starting(const InstanceMarker& marker, const StartupDelays& startup_delays) const {
  std::chrono::nanoseconds grace = settings_.limits.port_bind_grace;
  if (const auto delay = startup_delays.find(marker.service_name); delay != startup_delays.end()) {
    // The delay can only lengthen the grace: with the default of 60 s, a delay of 90 s gives 90 s,
    // while one of 10 s leaves 60 s.
    grace = std::max(grace, delay->second);
  }
  const base::UtcTime now = settings_.clock->now_utc();
  const base::UtcTime started = marker.process->started_at;
  // A clock set back puts the start in the future: still young.
  if (now <= started) return true;
  const std::optional<std::chrono::nanoseconds> age = now.since(started);
  // The limit itself is outside: with a grace of 60 s, an age of 59 s is young and exactly 60 s is
  // not. An age that cannot be computed counts as old.
  return age && *age < grace;
}

// Expects a record with process data, which the dereference below does not check; verify_in
// validates the record first. A live process is not enough when a port is recorded: the port must
// belong to it or a direct child, or still be within its time to bind.
Result<bool> InstanceDiscovery::verify_binary(const InstanceMarker& marker, proc::SystemSnapshot& live,
                                              const StartupDelays& startup_delays) const {
  const ProcessInfo& process = *marker.process;
  const std::uint32_t pid = process.pid;
  log::debug(log_target, "Verifying binary service '{}' with PID {}", marker.service_name, pid);
  if (!process_is_recorded_one(pid, process.started_at, live, &marker.service_name)) {
    log::debug(log_target, "Process {} either no longer exists or identity doesn't match service '{}'", pid,
               marker.service_name);
    return false;
  }
  // With no recorded port, the process identity alone decides.
  if (!process.port) return true;
  const std::uint16_t port = *process.port;
  // The recorded process, then its direct children (a wrapper's), are asked first whether they hold
  // the socket that decides the port's owner: their own descriptors answer that without a look at
  // every process's, which is left for a port held by someone else or by nobody.
  const pid_t recorded = static_cast<pid_t>(pid);
  const auto own = live.port_holder_among(port, std::span<const pid_t>(&recorded, 1));
  // The outer test is for a failed lookup, the inner one for a port not held by this process.
  // After a failure the children are not asked either, and the full owner lookup below decides.
  if (own && *own) {
    log::debug(log_target, "Port {} is correctly owned by PID {}", port, pid);
    return true;
  }
  if (own) {
    const std::vector<pid_t> children = live.children_of(recorded);
    if (const auto child = live.port_holder_among(port, children); child && *child) {
      log::debug(log_target, "Port {} is owned by child process {} of wrapper PID {} (wrapper service)", port, **child,
                 pid);
      return true;
    }
  }
  // Reached when the quick lookups named no holder. This one tells a port held by a stranger from
  // one held by nobody, which lead to different verdicts.
  const auto owner = live.port_owner(port);
  if (!owner) {
    log_unchecked_port(port, owner.error());
    return true;
  }
  if (!*owner) {
    // Only a free port gets the grace. One held by an unrelated process fails at once, however
    // young the recorded process is.
    if (still_starting(marker, startup_delays)) {
      log::debug(log_target, "Port {} is not in use yet; process {} started at {} may still be binding it", port, pid,
                 health::utc_display_text(process.started_at));
      return true;
    }
    log::warn(log_target, fmt::format("Port {} is not in use", port));
    return false;
  }
  const auto holder = static_cast<std::uint32_t>(**owner);
  if (holder == pid) {
    log::debug(log_target, "Port {} is correctly owned by PID {}", port, pid);
    return true;
  }
  // Checked again because the quick lookup may have failed or been skipped. With recorded pid 100
  // and child 101, an owner 101 passes; an owner 102 started by 101 does not, since only direct
  // children count.
  const std::vector<pid_t> children = live.children_of(static_cast<pid_t>(pid));
  if (std::find(children.begin(), children.end(), **owner) != children.end()) {
    log::debug(log_target, "Port {} is owned by child process {} of wrapper PID {} (wrapper service)", port, holder,
               pid);
    return true;
  }
  log::warn(log_target,
            fmt::format("Port {} is owned by different process {} (expected {} or its children)", port, holder, pid));
  return false;
}

// Needs both the content on disk and a held port. Unlike a binary's, the port may be held by any
// process: the full lookup asks only whether there is an owner, not which one.
Result<bool> InstanceDiscovery::verify_static(const InstanceMarker& marker, proc::SystemSnapshot& live) const {
  const StaticInfo& content = *marker.static_info;
  const std::string path = base::path_text(content.extracted_path);
  log::debug(log_target, "Verifying static service '{}' at path: {}", marker.service_name, path);
  if (!path_exists(content.extracted_path)) {
    log::debug(log_target, "Static content path {} no longer exists", path);
    return false;
  }
  // The engine serves static content itself: its own descriptors usually answer.
  const pid_t engine = ::getpid();
  // Merely a shortcut: a failure or a miss here falls through to the full lookup and decides
  // nothing.
  if (const auto served = live.port_holder_among(content.port, std::span<const pid_t>(&engine, 1)); served && *served) {
    log::debug(log_target, "Static service port {} is in use", content.port);
    return true;
  }
  const auto owner = live.port_owner(content.port);
  if (!owner) {
    log_unchecked_port(content.port, owner.error());
    return true;
  }
  if (!*owner) {
    log::warn(log_target, fmt::format("Static service port {} is not in use", content.port));
    return false;
  }
  log::debug(log_target, "Static service port {} is in use", content.port);
  return true;
}

Result<bool> InstanceDiscovery::verify_in(const InstanceMarker& marker, proc::SystemSnapshot& live,
                                          const StartupDelays& startup_delays) const {
  // Has to come first, since the two branches dereference the process or static part without a
  // check. An invalid record is an error rather than false, which lets a pass tell it from an
  // instance that ended.
  if (auto valid = marker.validate(); !valid) {
    return fail(CorvaneError::manifest(fmt::format("Invalid instance marker: {}", valid.error())));
  }
  if (marker.is_binary()) return verify_binary(marker, live, startup_delays);
  return verify_static(marker, live);
}

awaitable<Result<bool>> InstanceDiscovery::verify_instance(const InstanceMarker& marker) const {
  proc::SystemSnapshot live(process_table());
  // No startup delays are known here, so a process still binding its port gets only the configured
  // grace. A pass that was given a longer delay may therefore keep an instance this call reports
  // as dead.
  co_return verify_in(marker, live, StartupDelays{});
}

}  // namespace corvane::reconciler::discovery
