#pragma once
// Keeps an unpacking from filling the file system it writes to: each write is checked first
// against the space that file system still has free.

#include <cstdint>

#include "error/result.hpp"
#include "utils/archive/entry_path.hpp"

namespace corvane::utils::archive {

class FreeSpaceGuard {
 public:
  // `fd` is any descriptor on the file system written to; it stays the caller's.
  FreeSpaceGuard(int fd, std::uint64_t min_free_bytes) : fd_(fd), min_free_bytes_(min_free_bytes) {}

  // Fails when writing `bytes` more for the entry at `path` would leave less than the minimum free.
  // The space is asked afresh each time, since other writers share the disk.
  Result<void> check(const EntryPath& path, std::uint64_t bytes) const;

 private:
  int fd_;
  std::uint64_t min_free_bytes_;
};

}  // namespace corvane::utils::archive
