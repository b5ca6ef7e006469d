#pragma once
// Builds an engine for a host process (the engine executable, the desktop shell) on the host's
// runtime, behind the shared handle the API server and the host's tasks keep. Starts nothing.

#include <memory>

#include <boost/asio/awaitable.hpp>

#include "error/result.hpp"
#include "orchestrator/config/orchestrator_config.hpp"
#include "orchestrator/core/orchestrator.hpp"
#include "runtime/runtime.hpp"

namespace corvane::orchestrator::core {

// The log relay is found beside the running executable (the reconciler's default).
boost::asio::awaitable<Result<std::shared_ptr<const Orchestrator>>> create_orchestrator(
    config::OrchestratorConfig config, runtime::Runtime& runtime);

}  // namespace corvane::orchestrator::core
