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
#include "utils/proc/process_table.hpp"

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

// Signals the process group whose id is `pid` (a service's child leads its own group). Fails only
// with the service-control error of a group that outlives SIGKILL. An id outside 2..2^31-1, or the
// engine's own process or group, is never signalled: that call succeeds as if the group were gone.
boost::asio::awaitable<Result<void>> terminate_process_group(std::string service_name, std::uint32_t pid,
                                                             std::chrono::nanoseconds timeout,
                                                             TerminationSettings settings,
                                                             utils::proc::ProcessTable processes);

}  // namespace corvane::reconciler::controller
