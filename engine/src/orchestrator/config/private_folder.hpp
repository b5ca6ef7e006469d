#pragma once
// The engine's data and cache folders are its owner's alone: the records in them carry
// environment values and overrides, the database the user's credentials.

#include <sys/types.h>

#include <filesystem>
#include <system_error>

namespace corvane::orchestrator::config {

inline constexpr mode_t private_folder_mode = 0700;

// Creates `folder` with mode 0700 (its missing parents as `mkdir -p` makes them), or narrows an
// existing one: its group and other bits (and setuid, setgid, sticky) are cleared, the owner's
// stay. A symbolic link to a folder counts as that folder; anything else in its place fails with
// ENOTDIR. Blocking.
std::error_code make_private_folder(const std::filesystem::path& folder);

}  // namespace corvane::orchestrator::config
