/*
 * Deletes a name relative to an open folder descriptor, trying it as a file first and descending
 * when the kernel reports a folder. Each level recurses into its entries through its own
 * descriptor and then removes the emptied folder. One descriptor stays open per level, so the
 * depth of a tree is limited by the process's descriptor limit.
 */
#include "archive/remove_tree.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "base/unique_fd.hpp"

namespace corvane::archive {

using base::UniqueFd;

namespace {

struct DirectoryCloser {
  void operator()(DIR* directory) const { ::closedir(directory); }
};
using DirectoryStream = std::unique_ptr<DIR, DirectoryCloser>;

UniqueFd open_directory(int directory_fd, const char* name) {
  constexpr int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  UniqueFd fd(::openat(directory_fd, name, flags));
  if (!fd && errno == EACCES && ::fchmodat(directory_fd, name, S_IRWXU, AT_SYMLINK_NOFOLLOW) == 0) {
    fd.reset(::openat(directory_fd, name, flags));
  }
  return fd;
}

}  // namespace

Result<void> remove_tree_at(int directory_fd, const char* name) {
  if (::unlinkat(directory_fd, name, 0) == 0 || errno == ENOENT) return {};
  // Linux answers EISDIR when unlink meets a folder; any other error ends the attempt here.
  if (errno != EISDIR) return fail(CorvaneError::io(errno));

  UniqueFd fd = open_directory(directory_fd, name);
  if (!fd) return errno == ENOENT ? Result<void>{} : fail(CorvaneError::io(errno));
  // Write and search permission on the folder itself are needed to remove what it holds.
  ::fchmod(fd.get(), S_IRWXU);
  DirectoryStream stream(::fdopendir(fd.get()));
  if (!stream) return fail(CorvaneError::io(errno));
  // The stream now owns the descriptor and closedir() closes it; leaving it in fd as well would
  // close it twice.
  fd.release();

  Result<void> outcome;
  const int inner_fd = ::dirfd(stream.get());
  while (true) {
    // readdir() returns null both at the end and on an error, and a changed errno is the sole
    // difference.
    errno = 0;
    const dirent* entry = ::readdir(stream.get());
    if (entry == nullptr) {
      if (errno != 0 && outcome) outcome = fail(CorvaneError::io(errno));
      break;
    }
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    Result<void> removed = remove_tree_at(inner_fd, entry->d_name);
    if (!removed && outcome) outcome = std::move(removed);
  }
  stream.reset();
  if (::unlinkat(directory_fd, name, AT_REMOVEDIR) != 0 && errno != ENOENT && outcome) {
    outcome = fail(CorvaneError::io(errno));
  }
  return outcome;
}

}  // namespace corvane::archive
