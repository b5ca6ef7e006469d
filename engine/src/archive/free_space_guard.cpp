/*
 * Answers checks from a cached headroom and a running byte count, and calls fstatvfs only when
 * those no longer suffice. The count holds bytes announced by callers, so check must come before
 * the write it covers; a failed check leaves both values unchanged.
 */
#include "archive/free_space_guard.hpp"
#include "base/posix_io.hpp"

#include <sys/statvfs.h>

#include <cerrno>

#include <fmt/format.h>

namespace corvane::archive {

namespace {

std::string size_text(std::uint64_t bytes) {
  constexpr std::uint64_t mebibyte = std::uint64_t{1} << 20;
  if (bytes % mebibyte == 0) return fmt::format("{} MiB", bytes / mebibyte);
  return fmt::format("{} bytes", bytes);
}

}  // namespace

Result<void> FreeSpaceGuard::check(const EntryPath& path, std::uint64_t bytes) {
  const std::uint64_t written = written_since_query_ + bytes;
  // The first call has no headroom and queries. Later 4096-byte checks reuse that answer until the
  // 256th, counting the querying one, reaches 1 MiB; passing the headroom also asks afresh before
  // refusing.
  if (headroom_ && written <= *headroom_ && written < query_interval) {
    written_since_query_ = written;
    return {};
  }
  struct statvfs status {};
  if (::fstatvfs(fd_, &status) != 0) {
    const std::string reason = base::os_error_text(errno);
    return fail(CorvaneError::io_other(fmt::format("'{}': cannot tell the free space: {}", path.text(), reason)));
  }
  // The space an unprivileged writer may use: the engine must not eat into the reserve either.
  const std::uint64_t available = static_cast<std::uint64_t>(status.f_bavail) * status.f_frsize;
  // The first comparison keeps the unsigned subtraction from wrapping when bytes exceeds
  // available.
  if (available >= bytes && available - bytes >= min_free_bytes_) {
    headroom_ = available - min_free_bytes_;
    written_since_query_ = bytes;
    return {};
  }
  return fail(CorvaneError::io_other(fmt::format("'{}': writing would leave less than {} of free space on the file system",
                                                 path.text(), size_text(min_free_bytes_))));
}

}  // namespace corvane::archive
