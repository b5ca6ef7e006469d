#pragma once
// Unpacks a downloaded service archive into its `extracted` folder, atomically and contained.

#include <cstdint>
#include <filesystem>

#include "error/result.hpp"

namespace corvane::archive {

// Bounds that keep a hostile or careless archive from exhausting the machine.
struct ExtractLimits {
  // Unpacking stops when a write would leave less free space than this on the file system that
  // holds the extraction folder (so an archive of zeros cannot fill the cache's disk).
  std::uint64_t min_free_bytes = std::uint64_t{256} << 20;
};

// Unpacks `archive` into the folder `extracted`, choosing the format by the archive's file name
// (archive_format_for). The content goes to a temporary sibling "<extracted>.tmp-<random>" that is
// renamed to `extracted` only once complete; on any failure it is removed and neither folder
// remains. Nothing is ever written outside it (see unpack_archive for the entry rules).
//
// Callers extract only when `extracted` does not exist; an existing one is never replaced or merged
// into, and fails the call. Nothing is synced to disk: after a crash a half-written temporary folder
// may be left under its temporary name, never under `extracted`.
//
// Errors are of the file-system kind; the message is the failure text the download records:
//   "Failed to create extraction directory: {}"  `extracted`, its parents or the final rename
//   "Failed to open archive: {}"                 the archive file cannot be opened
//   "Unsupported archive format: {}"             with the archive's file name
//   "Failed to extract tar.gz: {}", "Failed to extract tar: {}"
//   "Failed to open zip: {}"                     the central directory cannot be read
//   "Failed to extract zip: {}"
// The unpacking texts also cover data that is not what the name says (a .tar.gz that is not
// gzip), zip entries whose data or headers disagree with their declared size or CRC, and the
// free space falling to `limits.min_free_bytes`.
Result<void> extract_archive(const std::filesystem::path& archive, const std::filesystem::path& extracted,
                             const ExtractLimits& limits = {});

}  // namespace corvane::archive
