/*
 * Decides whether a pid still belongs to the process recorded earlier by comparing start times,
 * since a pid can be reused. Both public lookups pass their stat and a way to get the boot time to
 * compare_start, one from the process table and one from a snapshot. When the question cannot be
 * settled, the result carries a problem text in place of a verdict.
 */
#include "proc/process_identity.hpp"

#include <fcntl.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "proc/proc_files.hpp"

namespace corvane::proc {

using base::UtcTime;

namespace {

// The comparison both lookups share; `boot_time` is asked only once the process's stat is known.
template <class BootTime>
IdentityCheck compare_start(const ProcessTable& table, pid_t pid, const std::optional<ProcessStat>& process,
                            BootTime&& boot_time, UtcTime recorded_start, std::chrono::nanoseconds tolerance) {
  IdentityCheck check;
  if (!process) {
    // Only a missing entry means gone; anything else leaves the question open.
    const std::string folder = fmt::format("{}/{}", table.root().native(), pid);
    // The missing stat does not say why it is missing, so opening the process's folder tells an
    // absent process from an unreadable one.
    auto opened = open_folder(AT_FDCWD, folder.c_str());
    if (!opened && opened.error() == ENOENT) {
      check.identity = ProcessIdentity::Gone;
    } else {
      check.problem = opened ? fmt::format("the stat of process {} cannot be read", pid)
                             : fmt::format("process {} cannot be looked up: {}", pid, std::strerror(opened.error()));
    }
    return check;
  }
  // The start time is worked out from the boot time, so a failure here leaves the identity
  // undecided.
  auto started = table.start_time(*process, boot_time());
  if (!started) {
    check.problem = started.error();
    return check;
  }
  check.started = *started;
  // Kept apart from the identity: a zombie can still be the same process.
  check.exited = process->is_zombie();
  // The earlier time is subtracted from the later, so a start on either side of the recorded one
  // gives a distance that is not negative.
  const auto apart = *started >= recorded_start ? started->since(recorded_start) : recorded_start.since(*started);
  // The limit is inclusive: with a tolerance of 10 ms, 10 ms apart is Same and 11 ms is Other. A
  // difference that cannot be computed also counts as Other.
  check.identity = apart && *apart <= tolerance ? ProcessIdentity::Same : ProcessIdentity::Other;
  return check;
}

}  // namespace

IdentityCheck check_process_identity(const ProcessTable& table, pid_t pid, UtcTime recorded_start,
                                     std::chrono::nanoseconds tolerance) {
  return compare_start(
      table, pid, table.stat(pid), [&table] { return table.boot_time(); }, recorded_start, tolerance);
}

IdentityCheck check_process_identity(SystemSnapshot& live, pid_t pid, UtcTime recorded_start,
                                     std::chrono::nanoseconds tolerance) {
  return compare_start(
      live.table(), pid, live.stat(pid), [&live] { return live.boot_time(); }, recorded_start, tolerance);
}

}  // namespace corvane::proc
