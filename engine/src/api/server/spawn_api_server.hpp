#pragma once
// Runs the API server of a host process as a task of its own: it serves until `shutdown` is set
// and ends with the server's outcome (a bind or configuration error ends it at once).

#include <memory>

#include "api/server/api_server_config.hpp"
#include "error/result.hpp"
#include "orchestrator/core/orchestrator.hpp"
#include "runtime/async_event.hpp"
#include "runtime/runtime.hpp"
#include "runtime/task_handle.hpp"

namespace corvane::api::server {

runtime::TaskHandle<Result<void>> spawn_api_server(
    runtime::Runtime& runtime, ApiServerConfig config,
    std::shared_ptr<const orchestrator::core::Orchestrator> orchestrator, runtime::AsyncEvent shutdown);

}  // namespace corvane::api::server
