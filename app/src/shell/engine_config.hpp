#pragma once
// The embedded engine's configuration: the engine's defaults with the shell's own per-user data
// and cache directories.

#include <string_view>

#include "orchestrator/config/environment.hpp"
#include "orchestrator/config/orchestrator_config.hpp"

namespace app_lib {

// The last component of both directories; not the application identifier.
inline constexpr std::string_view kEngineDirectoryName = "com.corvaneapp.corvane";

corvane::orchestrator::config::OrchestratorConfig embedded_engine_config(
    const corvane::orchestrator::config::Environment& environment =
        corvane::orchestrator::config::process_environment());

}  // namespace app_lib
