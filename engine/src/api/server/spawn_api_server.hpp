#pragma once
// Runs the API server of a host process as a task of its own: it serves until `shutdown` is set
// and ends with the server's outcome (a bind or configuration error ends it at once).

#include <memory>

#include "api/server/api_server_config.hpp"
#include "error/result.hpp"
#include "orchestrator/core/orchestrator.hpp"
#include "utils/runtime/async_event.hpp"
#include "utils/runtime/runtime.hpp"
#include "utils/runtime/task_handle.hpp"

namespace corvane::api::server {

utils::runtime::TaskHandle<Result<void>> spawn_api_server(
    utils::runtime::Runtime& runtime, ApiServerConfig config,
    std::shared_ptr<const orchestrator::core::Orchestrator> orchestrator, utils::runtime::AsyncEvent shutdown);

}  // namespace corvane::api::server
