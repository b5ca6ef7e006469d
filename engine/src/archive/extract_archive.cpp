/*
 * Runs an extraction as a fixed sequence: create the staging folder, open the archive, choose the
 * format, unpack through the staging folder's descriptor, commit. Each step returns at once on
 * failure with its own message, so commit is reached only after a complete unpacking. Staging and
 * commit errors carry the extracted folder's path, the others the archive's.
 */
#include "archive/extract_archive.hpp"

#include <fcntl.h>

#include <cerrno>

#include <fmt/format.h>

#include "base/posix_io.hpp"
#include "archive/archive_format.hpp"
#include "archive/archive_unpacker.hpp"
#include "archive/staging_directory.hpp"
#include "base/path_text.hpp"
#include "base/unique_fd.hpp"

namespace corvane::archive {

using base::UniqueFd;
using base::path_text;

namespace {

// Only zip tells opening from extracting: a .tar.gz that is not gzip also sets while_opening, yet
// reads "Failed to extract tar.gz".
std::string unpack_failure_text(ArchiveFormat format, const UnpackFailure& failure) {
  switch (format) {
    case ArchiveFormat::TarGz: return fmt::format("Failed to extract tar.gz: {}", failure.reason);
    case ArchiveFormat::Tar: return fmt::format("Failed to extract tar: {}", failure.reason);
    case ArchiveFormat::Zip:
      if (failure.while_opening) return fmt::format("Failed to open zip: {}", failure.reason);
      return fmt::format("Failed to extract zip: {}", failure.reason);
  }
  return failure.reason;
}

}  // namespace

Result<void> extract_archive(const std::filesystem::path& archive, const std::filesystem::path& extracted,
                             const ExtractLimits& limits) {
  auto staging = StagingDirectory::create(extracted);
  if (!staging) {
    return fail(CorvaneError::file_system(
        extracted, fmt::format("Failed to create extraction directory: {}", staging.error().message())));
  }

  const UniqueFd archive_fd(::open(archive.c_str(), O_RDONLY | O_CLOEXEC));
  if (!archive_fd) {
    return fail(
        CorvaneError::file_system(archive, fmt::format("Failed to open archive: {}", base::os_error_text(errno))));
  }

  // The name is checked after the open, so a missing file with an unknown ending reports the
  // failed open, not the format.
  const std::string file_name = archive.filename().native();
  const auto format = archive_format_for(file_name);
  if (!format) {
    return fail(CorvaneError::file_system(archive, fmt::format("Unsupported archive format: {}", path_text(file_name))));
  }

  if (auto unpacked = unpack_archive(archive_fd.get(), *format, staging->root_fd(), limits.min_free_bytes); !unpacked) {
    return fail(CorvaneError::file_system(archive, unpack_failure_text(*format, unpacked.error())));
  }

  if (auto committed = staging->commit(); !committed) {
    return fail(CorvaneError::file_system(
        extracted, fmt::format("Failed to create extraction directory: {}", committed.error().message())));
  }
  return {};
}

}  // namespace corvane::archive
