#pragma once
// Whether the process a binary instance record names is still that process and alive.

#include "reconciler/types/process_info.hpp"
#include "proc/process_table.hpp"

namespace corvane::reconciler::controller {

// Never probes an id that could address a group, every process or the engine itself; a pid the
// system has since given to another program counts as gone, and so does a zombie: its parent may
// not have collected it yet, but it has exited and holds no port. Reads /proc: call off the io threads.
bool recorded_process_alive(const proc::ProcessTable& processes, const ProcessInfo& process);

}  // namespace corvane::reconciler::controller
