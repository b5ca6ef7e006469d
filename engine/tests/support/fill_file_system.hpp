#pragma once
// Fills the file system that holds a file, for tests of what happens when it is full.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "base/unique_fd.hpp"

namespace corvane::testing {

// Writes zeros to `file` until the file system refuses more; false on any other failure.
inline bool fill_file_system_with(const std::filesystem::path& file) {
  base::UniqueFd out(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!out) return false;
  const std::string block(64 * 1024, '\0');
  for (;;) {
    const ssize_t written = ::write(out.get(), block.data(), block.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return errno == ENOSPC;
  }
}

}  // namespace corvane::testing
