#include "orchestrator/store/database_file.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "base/posix_io.hpp"

namespace corvane::orchestrator::store {

namespace {

constexpr mode_t kOwnerOnly = 0600;

using base::os_error;

// chmod(2) names the file by path and opens nothing. The folder is the owner's alone by now, so
// nobody else can put a link in the file's place between the look and the change.
std::error_code narrow_file(const std::filesystem::path& file) {
  struct stat status {};
  if (::lstat(file.c_str(), &status) != 0) return errno == ENOENT ? std::error_code() : os_error(errno);
  if (S_ISDIR(status.st_mode)) return os_error(EISDIR);
  if (S_ISLNK(status.st_mode)) return os_error(ELOOP);
  if (!S_ISREG(status.st_mode)) return os_error(EINVAL);
  // Group and others lose their bits; the owner keeps what it has.
  const mode_t mode = status.st_mode & 07777;
  if ((mode & ~kOwnerOnly) != 0 && ::chmod(file.c_str(), mode & kOwnerOnly) != 0) return os_error(errno);
  return {};
}

}  // namespace

std::error_code narrow_database_files(const std::filesystem::path& database) {
  if (std::error_code error = narrow_file(database)) return error;
  for (const char* suffix : {"-wal", "-shm"}) {
    std::filesystem::path companion = database;
    companion += suffix;
    if (std::error_code error = narrow_file(companion)) return error;
  }
  return {};
}

}  // namespace corvane::orchestrator::store
