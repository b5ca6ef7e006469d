/*
 * Turns archive entries into files, links and folders below one root descriptor. An adding call
 * gets the entry's parent from parent_of(), which walks the path with open_folders() and keeps the
 * last folder open for the next entry; the creation is then relative to that descriptor. If
 * something other than a folder holds the name, it is removed and the creation tried once more.
 * Files take two steps, create_file() and, after the content, finish_file(). Modes and times of
 * folders wait in directories_ until finish() applies them.
 */
#include "archive/tree_writer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fmt/format.h>

#include "base/posix_io.hpp"
#include "base/utf8.hpp"

namespace corvane::archive {

using base::UniqueFd;
using base::to_utf8_lossy;

namespace {

// O_PATH needs no read permission on the folder itself, and its descriptor still serves as the
// base of the *at calls.
constexpr int folder_walk_flags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Read from /proc, since umask() itself would change it for every thread meanwhile. When unknown,
// every mode is set explicitly.
mode_t process_umask() {
  std::FILE* status = std::fopen("/proc/self/status", "re");
  if (status == nullptr) return 0777;
  char line[256];
  unsigned value = 0777;
  while (std::fgets(line, sizeof line, status) != nullptr) {
    if (std::sscanf(line, "Umask: %o", &value) == 1) break;
  }
  std::fclose(status);
  return static_cast<mode_t>(value & 0777);
}

CorvaneError os_failure(const std::string& what, int os_error) {
  return CorvaneError::io_other(fmt::format("'{}': {}", what, base::os_error_text(os_error)));
}

// Leaves the access time as it is when put in the first of the two time slots.
timespec omit_time() { return timespec{0, UTIME_OMIT}; }

}  // namespace

// The umask is read once, so a later change in the process goes unnoticed by this writer.
TreeWriter::TreeWriter(int root_fd) : root_fd_(root_fd), umask_(process_umask()) {}

Result<void> TreeWriter::check_leaf(const EntryPath& path) const {
  if (path.empty()) return fail(CorvaneError::io_other("an entry that is not a directory names the root"));
  // A path of 256 components passes, one of 257 is refused.
  if (path.size() <= max_depth) return {};
  return fail(CorvaneError::io_other(fmt::format("'{}': more than {} path components", path.text(), max_depth)));
}

// Goes down one component at a time, each opened relative to the one before. With a count of 0 the
// result is an empty descriptor, and the caller has to use root_fd_ instead.
Result<UniqueFd> TreeWriter::open_folders(const EntryPath& path, std::size_t count, bool create) const {
  UniqueFd current;
  int at = root_fd_;
  for (std::size_t index = 0; index < count; ++index) {
    const char* name = path.component(index);
    UniqueFd next(::openat(at, name, folder_walk_flags));
    if (!next && errno == ENOENT && create) {
      // EEXIST means that someone else made the name in between; the open below decides whether it
      // is a folder. Parents made here that never get an entry of their own keep this mode, 0777
      // less the umask, since finish() visits just the recorded folders.
      if (::mkdirat(at, name, 0777) != 0 && errno != EEXIST) return fail(os_failure(path.text_of(index + 1), errno));
      next.reset(::openat(at, name, folder_walk_flags));
    }
    if (!next) {
      const int open_error = errno;
      struct stat status;
      // With these flags, a link or a plain file in the way fails to open. The stat merely picks
      // the clearer message; the path is refused in any case.
      if ((open_error == ENOTDIR || open_error == ELOOP) && ::fstatat(at, name, &status, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(status.st_mode)) {
          return fail(CorvaneError::io_other(
              fmt::format("'{}' lies below the symbolic link '{}'", path.text(), path.text_of(index + 1))));
        }
        return fail(CorvaneError::io_other(
            fmt::format("'{}': '{}' is not a directory", path.text(), path.text_of(index + 1))));
      }
      return fail(os_failure(path.text_of(index + 1), open_error));
    }
    // Replaces the folder one level up, so the walk holds at most two descriptors of its own at
    // any depth.
    current = std::move(next);
    at = current.get();
  }
  return current;
}

// For entries "a/b/x" and then "a/b/y" the second call returns the cached "a/b" without a walk.
// The cache stays valid because this class never removes or renames a folder. A failed walk leaves
// the earlier cache as it was.
Result<int> TreeWriter::parent_of(const EntryPath& path) {
  if (path.size() <= 1) return root_fd_;
  const std::string_view key = path.parent_key();
  if (cached_parent_ && key == cached_parent_key_) return cached_parent_.get();
  auto folder = open_folders(path, path.size() - 1, true);
  if (!folder) return fail(std::move(folder.error()));
  cached_parent_ = std::move(*folder);
  cached_parent_key_.assign(key);
  return cached_parent_.get();
}

Result<void> TreeWriter::make_room(int parent_fd, const EntryPath& path) const {
  struct stat status;
  if (::fstatat(parent_fd, path.leaf(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT ? Result<void>{} : fail(os_failure(path.text(), errno));
  }
  if (S_ISDIR(status.st_mode)) {
    return fail(CorvaneError::io_other(fmt::format("'{}' exists as a directory", path.text())));
  }
  // Removes the name itself: a symbolic link goes while its target stays, and a file with further
  // hard links lives on under those.
  if (::unlinkat(parent_fd, path.leaf(), 0) != 0 && errno != ENOENT) return fail(os_failure(path.text(), errno));
  return {};
}

Result<void> TreeWriter::add_directory(const EntryPath& path, mode_t mode, std::optional<timespec> mtime) {
  if (path.size() > max_depth) return check_leaf(path);
  if (!path.empty()) {
    auto parent = parent_of(path);
    if (!parent) return fail(std::move(parent.error()));
    // The owner gets full access for now, so that content can be written even into a folder whose
    // final mode is 0555. A folder that exists already is kept with its content, while a file or
    // link in its place is replaced.
    if (::mkdirat(*parent, path.leaf(), S_IRWXU) != 0) {
      if (errno != EEXIST) return fail(os_failure(path.text(), errno));
      struct stat status;
      if (::fstatat(*parent, path.leaf(), &status, AT_SYMLINK_NOFOLLOW) != 0) return fail(os_failure(path.text(), errno));
      if (!S_ISDIR(status.st_mode)) {
        if (::unlinkat(*parent, path.leaf(), 0) != 0 || ::mkdirat(*parent, path.leaf(), S_IRWXU) != 0) {
          return fail(os_failure(path.text(), errno));
        }
      }
    }
  }
  // A repeated entry for the same folder overwrites the earlier mode and time. The mask drops the
  // set-id and sticky bits: 04755 is stored as 0755.
  directories_.insert_or_assign(std::string(path.prefix_key(path.size())), DirectoryMetadata{mode & 0777, mtime});
  return {};
}

Result<UniqueFd> TreeWriter::create_file(const EntryPath& path, mode_t mode) {
  if (auto depth = check_leaf(path); !depth) return fail(std::move(depth.error()));
  auto parent = parent_of(path);
  if (!parent) return fail(std::move(parent.error()));
  // O_EXCL makes an existing name fail instead of being opened, because writing into it would also
  // change the file's other hard links. The second try below keeps the flag, so a name that
  // reappears is an error.
  constexpr int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  UniqueFd fd(::openat(*parent, path.leaf(), flags, mode & 0777));
  if (!fd && errno == EEXIST) {
    if (auto room = make_room(*parent, path); !room) return fail(std::move(room.error()));
    fd.reset(::openat(*parent, path.leaf(), flags, mode & 0777));
  }
  if (!fd) return fail(os_failure(path.text(), errno));
  return fd;
}

// Call it after the last write, which would otherwise move the modification time again. With umask
// 022, mode 0775 gives 0775 & 022 = 020 and needs the fchmod; mode 0644 gives 0 and does not.
Result<void> TreeWriter::finish_file(int fd, const EntryPath& path, mode_t mode, std::optional<timespec> mtime) {
  // Creation applied the mode less the umask; only bits the umask took away need a second call.
  if ((mode & umask_ & 0777) != 0 && ::fchmod(fd, mode & 0777) != 0) return fail(os_failure(path.text(), errno));
  if (mtime) {
    const timespec times[2] = {omit_time(), *mtime};
    if (::futimens(fd, times) != 0) return fail(os_failure(path.text(), errno));
  }
  return {};
}

Result<void> TreeWriter::add_symlink(const EntryPath& path, const char* target, std::optional<timespec> mtime) {
  if (auto depth = check_leaf(path); !depth) return depth;
  // The second argument is the number of folders above the link, 2 for "a/b/link". check_leaf()
  // must run first, since an empty path would take it below zero. Checking before make_room()
  // means that a refused link leaves what stood at its path.
  if (!link_target_stays_inside(target, path.size() - 1)) {
    return fail(CorvaneError::io_other(fmt::format("symbolic link '{}' points outside the extraction directory: '{}'",
                                                   path.text(), to_utf8_lossy(target))));
  }
  auto parent = parent_of(path);
  if (!parent) return fail(std::move(parent.error()));
  if (::symlinkat(target, *parent, path.leaf()) != 0) {
    if (errno != EEXIST) return fail(os_failure(path.text(), errno));
    if (auto room = make_room(*parent, path); !room) return room;
    if (::symlinkat(target, *parent, path.leaf()) != 0) return fail(os_failure(path.text(), errno));
  }
  if (mtime) {
    const timespec times[2] = {omit_time(), *mtime};
    // Without the flag the time would be set on the link's target.
    if (::utimensat(*parent, path.leaf(), times, AT_SYMLINK_NOFOLLOW) != 0) return fail(os_failure(path.text(), errno));
  }
  return {};
}

Result<void> TreeWriter::add_hard_link(const EntryPath& path, const EntryPath& target) {
  if (auto depth = check_leaf(path); !depth) return depth;
  auto parent = parent_of(path);
  if (!parent) return fail(std::move(parent.error()));
  // Resolved after the link's own folder, which may have replaced the cached folder.
  UniqueFd target_folder;
  int target_parent = root_fd_;
  if (target.size() > 1) {
    if (target.parent_key() == cached_parent_key_) {
      target_parent = cached_parent_.get();
    } else {
      // Opened into a descriptor of its own: parent_of() would replace the cached folder, and
      // *parent may be borrowed from it. A missing folder is not created, because the target has
      // to exist already.
      auto opened = open_folders(target, target.size() - 1, false);
      if (!opened) return fail(std::move(opened.error()));
      target_folder = std::move(*opened);
      target_parent = target_folder.get();
    }
  }
  // Flags 0: a target that is a symbolic link gets a second name itself, it is not followed.
  const auto link_failure = [&](int os_error) {
    return CorvaneError::io_other(
        fmt::format("hard link '{}' to '{}': {}", path.text(), target.text(), base::os_error_text(os_error)));
  };
  if (::linkat(target_parent, target.leaf(), *parent, path.leaf(), 0) != 0) {
    if (errno != EEXIST) return fail(link_failure(errno));
    if (auto room = make_room(*parent, path); !room) return room;
    if (::linkat(target_parent, target.leaf(), *parent, path.leaf(), 0) != 0) return fail(link_failure(errno));
  }
  return {};
}

// Call it after the last entry, as creating anything later would change a folder's modification
// time again. With "a" and "a/b" recorded, "a/b" comes first; if "a" lost its search permission
// before that, "a/b" could no longer be opened. The first failure ends the work, leaving the
// remaining folders with their provisional modes.
Result<void> TreeWriter::finish() {
  cached_parent_.reset();
  cached_parent_key_.clear();
  EntryPath path;
  for (auto it = directories_.rbegin(); it != directories_.rend(); ++it) {
    const auto& [key, metadata] = *it;
    UniqueFd folder;
    int fd = root_fd_;
    path.assign_key(key);
    if (!path.empty()) {
      auto parent = open_folders(path, path.size() - 1, false);
      if (!parent) return fail(std::move(parent.error()));
      // For a folder directly below the root, open_folders() walked nothing and returned an empty
      // descriptor.
      const int at = path.size() > 1 ? parent->get() : root_fd_;
      // Opened for reading and not with O_PATH, since fchmod() and futimens() refuse an O_PATH
      // descriptor.
      folder.reset(::openat(at, path.leaf(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!folder) return fail(os_failure(path.text(), errno));
      fd = folder.get();
    }
    if (::fchmod(fd, metadata.mode) != 0) return fail(os_failure(path.text(), errno));
    if (metadata.mtime) {
      const timespec times[2] = {omit_time(), *metadata.mtime};
      if (::futimens(fd, times) != 0) return fail(os_failure(path.text(), errno));
    }
  }
  directories_.clear();
  return {};
}

}  // namespace corvane::archive
