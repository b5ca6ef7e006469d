/*
 * Tests a recorded process in steps: the pid must be signallable, the identity check must not
 * refute it, and signal 0 must be accepted.
 */
#include "reconciler/controller/recorded_process.hpp"

#include <signal.h>

#include "proc/process_id.hpp"
#include "proc/process_identity.hpp"

namespace corvane::reconciler::controller {

bool recorded_process_alive(const proc::ProcessTable& processes, const ProcessInfo& process) {
  const std::optional<pid_t> pid = proc::signallable_pid(process.pid);
  if (!pid || proc::is_engine_process(*pid)) return false;
  const proc::IdentityCheck identity = proc::check_process_identity(processes, *pid, process.started_at);
  if (identity.identity == proc::ProcessIdentity::Other ||
      identity.identity == proc::ProcessIdentity::Gone || identity.exited) {
    return false;
  }
  // A refusal counts as not alive too, EPERM included.
  return ::kill(*pid, 0) == 0;
}

}  // namespace corvane::reconciler::controller
