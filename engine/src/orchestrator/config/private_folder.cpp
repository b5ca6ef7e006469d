#include "orchestrator/config/private_folder.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "base/posix_io.hpp"

namespace corvane::orchestrator::config {

using base::os_error;

std::error_code make_private_folder(const std::filesystem::path& folder) {
  bool created = ::mkdir(folder.c_str(), private_folder_mode) == 0;
  if (!created) {
    int error = errno;
    if (error == ENOENT && folder.has_parent_path()) {
      std::error_code parents;
      std::filesystem::create_directories(folder.parent_path(), parents);
      if (parents) return parents;
      created = ::mkdir(folder.c_str(), private_folder_mode) == 0;
      error = created ? 0 : errno;
    }
    if (error != 0 && error != EEXIST) return os_error(error);
  }
  struct stat status {};
  if (::stat(folder.c_str(), &status) != 0) return os_error(errno);
  if (!S_ISDIR(status.st_mode)) return os_error(ENOTDIR);
  // A folder made here gets 0700 whatever the umask took; one found is only narrowed: group and
  // others lose their bits, the owner keeps what it has.
  const mode_t mode = status.st_mode & 07777;
  const mode_t wanted = created ? private_folder_mode : mode & private_folder_mode;
  if (mode != wanted && ::chmod(folder.c_str(), wanted) != 0) return os_error(errno);
  return {};
}

}  // namespace corvane::orchestrator::config
