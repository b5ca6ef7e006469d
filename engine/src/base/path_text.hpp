#pragma once
// A path as UTF-8 text, bytes that are not valid UTF-8 replaced by U+FFFD.

#include <filesystem>
#include <string>

#include "base/utf8.hpp"

namespace corvane::base {

inline std::string path_text(const std::filesystem::path& path) { return to_utf8_lossy(path.native()); }

}  // namespace corvane::base
