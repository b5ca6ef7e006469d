#pragma once
// The log targets of the engine facade's modules.

#include <string_view>

namespace corvane::orchestrator::core {

// Manifest intake, the pipeline's fallbacks and the manifest refresh.
inline constexpr std::string_view manifest_log_target = "corvane::orchestrator::manifest";
// Start, stop, status, resets and the two background loops.
inline constexpr std::string_view lifecycle_log_target = "corvane::orchestrator::lifecycle";

}  // namespace corvane::orchestrator::core
