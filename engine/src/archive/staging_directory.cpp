/*
 * Makes a uniquely named folder beside the wanted one, hands out its descriptor for filling, and
 * renames it at the end. create() registers the name with the staging registry before making the
 * folder, and the object carries the parent descriptor, both names and that registration. From
 * there either commit() renames the folder into place, or the destructor removes it with its
 * content. Both work relative to the parent descriptor, so a parent that is moved meanwhile does
 * not mislead them.
 */
#include "archive/staging_directory.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>

#include <fmt/format.h>

#include "archive/remove_tree.hpp"
#include "archive/temporary_name.hpp"

namespace corvane::archive {

using base::UniqueFd;

namespace {

std::uint64_t random_suffix() {
  std::uint64_t value = 0;
  // With GRND_NONBLOCK the call fails instead of waiting while the system's random pool is not
  // ready, and the fallback below takes over.
  if (::getrandom(&value, sizeof value, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof value)) return value;
  // Uniqueness is all that matters; mkdirat refuses a name that exists.
  static std::atomic<std::uint64_t> counter{0};
  const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
  // The counter makes two calls in the same clock tick differ; the process id does so for two
  // processes.
  return static_cast<std::uint64_t>(now) ^ (static_cast<std::uint64_t>(::getpid()) << 40) ^ counter++;
}

bool exists_at(int directory_fd, const char* name) {
  struct stat status;
  return ::fstatat(directory_fd, name, &status, AT_SYMLINK_NOFOLLOW) == 0;
}

}  // namespace

StagingDirectory::StagingDirectory(UniqueFd parent, UniqueFd root, std::string name, std::string final_name,
                                   StagingRegistration registration)
    : parent_(std::move(parent)),
      root_(std::move(root)),
      name_(std::move(name)),
      final_name_(std::move(final_name)),
      registration_(std::move(registration)) {}

Result<StagingDirectory> StagingDirectory::create(const std::filesystem::path& final_path) {
  std::filesystem::path target = final_path;
  // A trailing slash leaves an empty file name: "cache/extracted/" is taken as "cache/extracted".
  if (!target.has_filename()) target = target.parent_path();
  const std::string final_name = target.filename().native();
  if (final_name.empty() || final_name == "." || final_name == "..") {
    return fail(CorvaneError::io_other(fmt::format("'{}' names no folder", final_path.native())));
  }
  std::filesystem::path parent = target.parent_path();
  if (parent.empty()) parent = ".";

  std::error_code error;
  std::filesystem::create_directories(parent, error);
  if (error) return fail(CorvaneError::io(error));
  UniqueFd parent_fd(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!parent_fd) return fail(CorvaneError::io(errno));
  // An early answer that spares a useless unpacking. The folder can still appear later, so
  // commit() has to check again.
  if (exists_at(parent_fd.get(), final_name.c_str())) return fail(CorvaneError::io(EEXIST));
  struct stat parent_status {};
  if (::fstat(parent_fd.get(), &parent_status) != 0) return fail(CorvaneError::io(errno));

  // Only a name already taken is worth another try, with a new suffix; other errors end the loop.
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string name = bounded_temporary_name("", final_name, fmt::format(".tmp-{:016x}", random_suffix()));
    // Known as in use before it exists: a sweep must never find it unregistered.
    StagingRegistration registration(StagingKey{parent_status.st_dev, parent_status.st_ino, name});
    if (::mkdirat(parent_fd.get(), name.c_str(), 0777) != 0) {
      if (errno == EEXIST) continue;
      return fail(CorvaneError::io(errno));
    }
    UniqueFd root(::openat(parent_fd.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!root) {
      // Saved because the cleanup below may overwrite errno.
      const int open_error = errno;
      ::unlinkat(parent_fd.get(), name.c_str(), AT_REMOVEDIR);
      return fail(CorvaneError::io(open_error));
    }
    return StagingDirectory(std::move(parent_fd), std::move(root), std::move(name), final_name,
                            std::move(registration));
  }
  return fail(CorvaneError::io(EEXIST));
}

StagingDirectory::~StagingDirectory() {
  // A moved-from object holds no parent and must leave the folder to its new owner.
  if (!parent_ || committed_) return;
  root_.reset();
  // Nothing left to report to: a folder that cannot be removed stays, under its temporary name.
  (void)remove_tree_at(parent_.get(), name_.c_str());
}

Result<void> StagingDirectory::commit() {
  // root_fd() is unusable from here on, even if the rename fails; the folder then stays
  // uncommitted and the destructor removes it.
  root_.reset();
  int renamed = ::renameat2(parent_.get(), name_.c_str(), parent_.get(), final_name_.c_str(), RENAME_NOREPLACE);
  if (renamed != 0 && errno == EINVAL) {
    // A file system without RENAME_NOREPLACE: the check and the rename are then two steps.
    if (exists_at(parent_.get(), final_name_.c_str())) return fail(CorvaneError::io(EEXIST));
    renamed = ::renameat(parent_.get(), name_.c_str(), parent_.get(), final_name_.c_str());
  }
  if (renamed != 0) return fail(CorvaneError::io(errno));
  committed_ = true;
  registration_.reset();
  return {};
}

}  // namespace corvane::archive
