#pragma once
// A running static service's HTTP server: its task, and the signal that tells it to shut down.

#include "utils/runtime/cancellation_token.hpp"
#include "utils/runtime/task_handle.hpp"

namespace corvane::reconciler::controller {

struct StaticServerEntry {
  utils::runtime::TaskHandle<void> task;
  // Cancelled to ask the server to stop serving and end its task.
  utils::runtime::CancellationToken shutdown;
};

}  // namespace corvane::reconciler::controller
