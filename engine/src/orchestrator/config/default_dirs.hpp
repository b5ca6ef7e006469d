#pragma once
// The engine's per-user data and cache directories as the XDG base-directory rules place them for
// an application (by default "corvane"). A host such as the desktop shell names its own.

#include <filesystem>
#include <string_view>

#include "orchestrator/config/environment.hpp"

namespace corvane::orchestrator::config {

inline constexpr std::string_view engine_application_name = "corvane";

// $XDG_DATA_HOME/<application> when that is an absolute path, else ~/.local/share/<application>;
// "./data" without a home directory, whatever XDG_DATA_HOME says.
std::filesystem::path default_data_dir(const Environment& environment = process_environment(),
                                       std::string_view application = engine_application_name);
// $XDG_CACHE_HOME/<application> when that is an absolute path, else ~/.cache/<application>;
// "./cache" without a home directory.
std::filesystem::path default_cache_dir(const Environment& environment = process_environment(),
                                        std::string_view application = engine_application_name);

}  // namespace corvane::orchestrator::config
