#pragma once
// The size-rotated log file of one stream: appends without a buffer of its own, cuts a write
// exactly at the size limit, and rotates `name` to `name.1` (the newest) and onwards, keeping the
// lowest `max_files` numbers. Rotation numbers found on disk when it is built (any number, also
// from earlier runs) are continued; afterwards it follows only its own renames and deletions.
// Logs are the owner's alone: the active file is made with mode 0600, a log or rotation found
// with group or other bits loses them (and the owner's execute bit); folders it makes get 0700.

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

namespace corvane::relay {

class RotatingWriter {
 public:
  // Never fails: a file that cannot be opened leaves the writer without one, and what is written
  // is then dropped (counted as written) until a rotation manages to open it.
  RotatingWriter(std::string path, std::uint64_t max_bytes, std::uint64_t max_files);
  ~RotatingWriter();
  RotatingWriter(const RotatingWriter&) = delete;
  RotatingWriter& operator=(const RotatingWriter&) = delete;

  // 0 on success, else the errno of the write, rename or delete that failed.
  int write(std::string_view bytes);

  std::uint64_t size() const { return count_; }
  const std::set<std::uint64_t>& rotations() const { return rotations_; }

 private:
  int append(std::string_view bytes);
  int rotate();
  void open_active();
  void scan_rotations();
  std::string rotated_name(std::uint64_t number) const;

  std::string path_;
  std::string directory_;
  std::string file_name_;
  std::uint64_t max_bytes_;
  std::uint64_t max_files_;
  int fd_ = -1;
  std::uint64_t count_ = 0;
  std::set<std::uint64_t> rotations_;
};

}  // namespace corvane::relay
