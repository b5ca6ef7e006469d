#pragma once
// Ends a process group the engine started: SIGTERM to the whole group, SIGKILL to what remains after
// a grace period, then waits (bounded) until no live member is left. Zombies count as gone: their
// reaping belongs to their parents.

#include <sys/types.h>

#include <chrono>

#include <boost/asio/awaitable.hpp>

namespace corvane::process {

// Whether a group id may be signalled at all: in the range of a pid, and neither the engine's own
// process nor its own group.
bool may_signal_group(pid_t pgid);

// Whether the group has a member that is not a zombie. A group the engine may not probe counts as
// having one.
bool group_has_live_members(pid_t pgid);

struct GroupTermination {
  std::chrono::nanoseconds grace = std::chrono::seconds(5);
  std::chrono::nanoseconds kill_wait = std::chrono::seconds(5);
  std::chrono::nanoseconds poll = std::chrono::milliseconds(10);
};

// True when the group is gone in the end (also when it was gone before); false for a group that may
// not be signalled or that outlived SIGKILL's wait.
boost::asio::awaitable<bool> terminate_process_group(pid_t pgid, GroupTermination timing = {});

}  // namespace corvane::process
