#pragma once
// Ending a service's process group: SIGTERM, a grace period, SIGKILL while members remain, and a
// bounded check that they are gone, zombies counting as gone.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "error/result.hpp"
#include "proc/process_table.hpp"

namespace corvane::reconciler::controller {

// kill(2) as a value: 0, or the errno of the refusal. Tests put a fake in its place.
using SignalSender = std::function<int(pid_t target, int signal)>;
int send_kill(pid_t target, int signal);

// The phases' rounds. Their number comes from the timeout alone; tests shorten only their length.
struct TerminationSettings {
  std::chrono::nanoseconds grace_iteration = std::chrono::milliseconds(500);
  std::chrono::nanoseconds kill_iteration = std::chrono::milliseconds(500);
  std::uint32_t kill_iterations = 20;
  SignalSender send_signal = send_kill;
};

// Grace iterations a timeout buys: its whole milliseconds over 500, at least 1.
std::uint32_t grace_iterations(std::chrono::nanoseconds timeout);

// "EPERM: Operation not permitted".
std::string errno_text(int error);

// What a stop signals: the process group whose id is `pgid` (`pid` being the process the stop is
// about), or the process `pid` alone.
struct TerminationTarget {
  std::uint32_t pid = 0;
  std::uint32_t pgid = 0;
  bool whole_group = true;

  static TerminationTarget group_of(std::uint32_t pid) { return {pid, pid, true}; }
};

// The target for `pid` as the process table shows it now: the group it leads; the group of its
// leader when that leader is alive and `leader_is_ours` says the stop may end it; `pid` alone when
// it belongs to a group it does not lead (a daemon whose leader has exited); and, for a process that
// no longer exists, the group its id names, whose members may live on.
TerminationTarget termination_target(const proc::ProcessTable& processes, std::uint32_t pid,
                                     const std::function<bool(pid_t leader)>& leader_is_ours);

// Signals the target: SIGTERM, the grace rounds probing the whole group (or the process), SIGKILL
// while anything remains. Fails only with the service-control error of a target that outlives
// SIGKILL. An id outside 2..2^31-1, or the engine's own process or group, is never signalled: that
// call succeeds as if the target were gone.
boost::asio::awaitable<Result<void>> terminate_target(std::string service_name, TerminationTarget target,
                                                      std::chrono::nanoseconds timeout, TerminationSettings settings,
                                                      proc::ProcessTable processes);

// The process group whose id is `pid` (a service's child leads its own group).
boost::asio::awaitable<Result<void>> terminate_process_group(std::string service_name, std::uint32_t pid,
                                                             std::chrono::nanoseconds timeout,
                                                             TerminationSettings settings,
                                                             proc::ProcessTable processes);

}  // namespace corvane::reconciler::controller
