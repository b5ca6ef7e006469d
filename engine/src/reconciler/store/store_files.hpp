#pragma once
// The file operations of the instance store that tests need to fail or hold up: reading a record,
// the rename that publishes one, and removing one. The store does its other file work directly.
//
// Publishing a record and removing a bad one are ordered by one lock: a removal goes ahead only
// while the file at the path is still the one that was read, so a record saved after a corrupt
// one was read is never removed in its place. Blocking calls, made on the pool for blocking work.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>

#include <tl/expected.hpp>

namespace corvane::reconciler {

// Tells one file apart from another put at the same path since: a rename brings a new inode, and
// the times and size tell a reused inode number apart.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  std::int64_t modified_ns = 0;
  std::int64_t changed_ns = 0;

  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// The file at `path` now (following symbolic links), or the error of the status query.
tl::expected<FileIdentity, std::error_code> identify_file(const std::filesystem::path& path);
// The same for `path` relative to the open folder `folder`: a listing that looks at every record
// spares the walk of the folder's own path for each.
tl::expected<FileIdentity, std::error_code> identify_file_at(int folder, const char* path);
// The same for an open file.
tl::expected<FileIdentity, std::error_code> identify_open_file(int fd);

struct FileRead {
  tl::expected<std::string, std::error_code> content;
  // The opened file's identity; absent when it could not be opened.
  std::optional<FileIdentity> identity;
};

// What a conditional removal did.
struct Removal {
  enum class Outcome { Removed, Replaced, Failed };
  Outcome outcome = Outcome::Removed;
  std::error_code error;  // set when Failed
};

class StoreFiles {
 public:
  virtual ~StoreFiles() = default;

  // The whole content of a regular file. A directory fails with EISDIR, another kind of file
  // with EINVAL, a file of `max_record_bytes` or more with EFBIG.
  virtual FileRead read_file(const std::filesystem::path& file);
  // Replaces `to` in one step.
  virtual std::error_code rename(const std::filesystem::path& from, const std::filesystem::path& to);
  // Unlinks a file; never removes a directory.
  virtual std::error_code remove_file(const std::filesystem::path& file);

  // rename() under the lock that orders it against remove_if_unchanged().
  std::error_code publish(const std::filesystem::path& from, const std::filesystem::path& to);
  // remove_file() only while the file at the path is still `read`. A file that changed since is
  // kept (Replaced); a path with nothing at it fails with the status query's error.
  Removal remove_if_unchanged(const std::filesystem::path& file, const FileIdentity& read);

  // A record is a few kilobytes; this bounds what a hostile file can make the store allocate.
  static constexpr std::size_t max_record_bytes = 16 * 1024 * 1024;
  // Whether a record file of `bytes` is read back; the store writes none that is not.
  static constexpr bool fits_record_limit(std::size_t bytes) { return bytes < max_record_bytes; }

 private:
  std::mutex publish_mutex_;
};

}  // namespace corvane::reconciler
