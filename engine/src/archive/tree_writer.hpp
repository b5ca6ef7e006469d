#pragma once
// Creates unpacked entries below one root folder. Every path is resolved component by component
// from the root's descriptor with O_NOFOLLOW, so a link unpacked earlier (or planted by anyone)
// can never redirect a later entry out of the root: a path through a link fails instead.

#include <sys/types.h>
#include <time.h>

#include <map>
#include <optional>
#include <string>

#include "error/result.hpp"
#include "archive/entry_path.hpp"
#include "base/unique_fd.hpp"

namespace corvane::archive {

using base::UniqueFd;

class TreeWriter {
 public:
  // Deeper paths are refused so that removing a failed unpacking never runs out of descriptors.
  static constexpr std::size_t max_depth = 256;

  // `root_fd` stays owned by the caller and must outlive the writer.
  explicit TreeWriter(int root_fd);

  // An empty path stands for the root itself. Mode and time are applied by finish(), after the
  // folder's content has been written; until then the owner may write into it.
  Result<void> add_directory(const EntryPath& path, mode_t mode, std::optional<timespec> mtime);

  // The paths of the other entry kinds must not be empty.
  // A fresh regular file; whatever non-directory stood at the path is replaced, not written through.
  Result<UniqueFd> create_file(const EntryPath& path, mode_t mode);
  Result<void> finish_file(int fd, const EntryPath& path, mode_t mode, std::optional<timespec> mtime);

  // Refused when the target could lead out of the root (see link_target_stays_inside).
  Result<void> add_symlink(const EntryPath& path, const char* target, std::optional<timespec> mtime);

  // `target` names an entry unpacked before; neither its folders nor itself are followed if links.
  Result<void> add_hard_link(const EntryPath& path, const EntryPath& target);

  // Applies the folders' modes and times, deepest first so that a read-only folder is set last.
  Result<void> finish();

 private:
  struct DirectoryMetadata {
    mode_t mode;
    std::optional<timespec> mtime;
  };

  // The folder holding the path's leaf, created with its missing parents; borrowed, valid until
  // the next call.
  Result<int> parent_of(const EntryPath& path);
  // Opens the first `count` components as folders. Without `create` a missing one is a failure.
  Result<UniqueFd> open_folders(const EntryPath& path, std::size_t count, bool create) const;
  // Clears the path's leaf of anything but a folder so that it can be created afresh.
  Result<void> make_room(int parent_fd, const EntryPath& path) const;
  // Not the root itself, and not deeper than max_depth.
  Result<void> check_leaf(const EntryPath& path) const;

  int root_fd_;
  mode_t umask_;
  // Entries come grouped by folder, so the last parent folder is usually the next one too.
  std::string cached_parent_key_;
  UniqueFd cached_parent_;
  // Keyed by EntryPath keys: in reverse order every folder comes before its parents.
  std::map<std::string, DirectoryMetadata> directories_;
};

}  // namespace corvane::archive
