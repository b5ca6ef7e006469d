#pragma once
// Where a binary service's executable lies in its unpacked content, and whether it really is inside.

#include <filesystem>
#include <optional>
#include <string>

namespace corvane::reconciler::controller {

// `extracted` joined with `binary`, made absolute against the engine's working folder (the child
// starts elsewhere, and the checks and the spawn must meet the same file).
std::filesystem::path executable_path(const std::filesystem::path& extracted, const std::string& binary);

// True when `binary` is a relative path that stays below `extracted` lexically, and the real path
// of the file it names (every symbolic link followed) lies inside the real `extracted`. False also
// when the file does not exist.
bool executable_is_contained(const std::filesystem::path& extracted, const std::string& binary);

}  // namespace corvane::reconciler::controller
