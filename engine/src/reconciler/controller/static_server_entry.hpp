#pragma once
// A running static service's HTTP server: its task, and the signal that tells it to shut down.

#include "runtime/cancellation_token.hpp"
#include "runtime/task_handle.hpp"

namespace corvane::reconciler::controller {

struct StaticServerEntry {
  runtime::TaskHandle<void> task;
  // Cancelled to ask the server to stop serving and end its task.
  runtime::CancellationToken shutdown;
};

}  // namespace corvane::reconciler::controller
