#pragma once
// Keeps an unpacking from filling the file system it writes to: each write is checked first
// against the space that file system still has free.

#include <cstdint>
#include <optional>

#include "error/result.hpp"
#include "archive/entry_path.hpp"

namespace corvane::archive {

class FreeSpaceGuard {
 public:
  // What an entry without data takes at least: one block for its inode's data or a folder's list.
  static constexpr std::uint64_t entry_cost = 4096;

  // `fd` is any descriptor on the file system written to; it stays the caller's.
  FreeSpaceGuard(int fd, std::uint64_t min_free_bytes) : fd_(fd), min_free_bytes_(min_free_bytes) {}

  // Fails when writing `bytes` more for the entry at `path` would leave less than the minimum free.
  // The file system is asked afresh after every MiB written (a query costs about 2 µs, which would
  // show with many small files), so other writers sharing the disk can overtake us by at most that
  // much between two queries: small against the minimum.
  Result<void> check(const EntryPath& path, std::uint64_t bytes);

 private:
  static constexpr std::uint64_t query_interval = std::uint64_t{1} << 20;

  int fd_;
  std::uint64_t min_free_bytes_;
  std::optional<std::uint64_t> headroom_;  // free space above the minimum at the last query
  std::uint64_t written_since_query_ = 0;
};

}  // namespace corvane::archive
