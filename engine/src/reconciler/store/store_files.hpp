#pragma once
// The file operations of the instance store that tests need to fail or hold up: reading a record,
// the rename that publishes one, and removing one. The store does its other file work directly.

#include <filesystem>
#include <string>
#include <system_error>

#include <tl/expected.hpp>

namespace corvane::reconciler {

class StoreFiles {
 public:
  virtual ~StoreFiles() = default;

  // The whole content of a regular file. A directory fails with EISDIR, another kind of file
  // with EINVAL, a file of `max_record_bytes` or more with EFBIG.
  virtual tl::expected<std::string, std::error_code> read_file(const std::filesystem::path& file);
  // Replaces `to` in one step.
  virtual std::error_code rename(const std::filesystem::path& from, const std::filesystem::path& to);
  // Unlinks a file; never removes a directory.
  virtual std::error_code remove_file(const std::filesystem::path& file);

  // A record is a few kilobytes; this bounds what a hostile file can make the store allocate.
  static constexpr std::size_t max_record_bytes = 16 * 1024 * 1024;
};

}  // namespace corvane::reconciler
