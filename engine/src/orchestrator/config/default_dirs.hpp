#pragma once
// The engine's per-user data and cache directories as the XDG base-directory rules place them for
// an application named "corvane". The host normally puts its own directories in their place.

#include <filesystem>

#include "orchestrator/config/environment.hpp"

namespace corvane::orchestrator::config {

// $XDG_DATA_HOME/corvane when that is an absolute path, else ~/.local/share/corvane; "./data"
// without a home directory, whatever XDG_DATA_HOME says.
std::filesystem::path default_data_dir(const Environment& environment = process_environment());
// $XDG_CACHE_HOME/corvane when that is an absolute path, else ~/.cache/corvane; "./cache" without
// a home directory.
std::filesystem::path default_cache_dir(const Environment& environment = process_environment());

}  // namespace corvane::orchestrator::config
