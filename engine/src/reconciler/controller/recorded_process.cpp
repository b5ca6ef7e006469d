#include "reconciler/controller/recorded_process.hpp"

#include <signal.h>

#include "utils/proc/process_id.hpp"
#include "utils/proc/process_identity.hpp"

namespace corvane::reconciler::controller {

bool recorded_process_alive(const utils::proc::ProcessTable& processes, const ProcessInfo& process) {
  const std::optional<pid_t> pid = utils::proc::signallable_pid(process.pid);
  if (!pid || utils::proc::is_engine_process(*pid)) return false;
  const utils::proc::IdentityCheck identity = utils::proc::check_process_identity(processes, *pid, process.started_at);
  if (identity.identity == utils::proc::ProcessIdentity::Other ||
      identity.identity == utils::proc::ProcessIdentity::Gone) {
    return false;
  }
  return ::kill(*pid, 0) == 0;
}

}  // namespace corvane::reconciler::controller
