#pragma once
// A binary service's child as its launch leaves it: the record part, its process group, and the task
// that reaps it, so a start whose record cannot be saved can still end the group it started.

#include <sys/types.h>

#include <optional>

#include "reconciler/types/process_info.hpp"
#include "runtime/task_handle.hpp"

namespace corvane::reconciler::controller {

struct LaunchedChild {
  ProcessInfo info;
  pid_t process_group = 0;
  // Ends once the child has been reaped, with its wait status.
  runtime::TaskHandle<std::optional<int>> waiter;
};

}  // namespace corvane::reconciler::controller
