#pragma once
// The engine's version, as templates and the status report show it.

#include <string_view>

namespace corvane::orchestrator::core {

inline constexpr std::string_view engine_version = "0.1.2";

}  // namespace corvane::orchestrator::core
