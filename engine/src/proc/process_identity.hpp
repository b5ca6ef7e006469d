#pragma once
// Whether a recorded process id still names the process that was recorded: a pid the system has
// handed to another program since must not be signalled or adopted.

#include <sys/types.h>

#include <chrono>
#include <string>

#include "proc/process_table.hpp"
#include "proc/system_snapshot.hpp"
#include "base/utc_time.hpp"

namespace corvane::proc {

using base::UtcTime;

enum class ProcessIdentity {
  Same,     // alive (or a zombie) and started when the record says
  Other,    // alive, but started at another time: the pid was reused
  Gone,     // not in the process table
  Unknown,  // the table cannot tell (no boot time, unreadable stat)
};

// How far a process's start time may lie from the recorded one: the recorded time is taken just
// after the spawn, and the table's boot time is whole seconds.
inline constexpr std::chrono::seconds identity_tolerance{5};

struct IdentityCheck {
  ProcessIdentity identity = ProcessIdentity::Unknown;
  // The start time the table shows, when it shows one.
  std::optional<UtcTime> started;
  // A zombie: the process has exited and waits for its parent to collect it.
  bool exited = false;
  // Why the answer is Unknown.
  std::string problem;
};

IdentityCheck check_process_identity(const ProcessTable& table, pid_t pid, UtcTime recorded_start,
                                     std::chrono::nanoseconds tolerance = identity_tolerance);
// The same answer from one look at the machine: the stat line and the boot time that the snapshot
// read first, for a pass that checks many records (or one record twice).
IdentityCheck check_process_identity(SystemSnapshot& live, pid_t pid, UtcTime recorded_start,
                                     std::chrono::nanoseconds tolerance = identity_tolerance);

}  // namespace corvane::proc
