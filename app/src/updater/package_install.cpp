/*
 * Checks a package's signature, unpacks it into a folder inside the work folder, confirms that the
 * executable is there, and exchanges the unpacked folder with the installed one. The installed
 * folder is touched only by that last step, so an earlier failure just returns its message.
 * Whatever is left in the work folder stays for the caller to remove.
 */
#include "updater/package_install.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "archive/extract_archive.hpp"

namespace app_lib::updater {

namespace fs = std::filesystem;

namespace {

using Failure = tl::unexpected<std::string>;

std::mutex& install_mutex() {
  static std::mutex mutex;
  return mutex;
}

// Both folders stay present throughout where the file system can exchange them; elsewhere the old
// one steps aside first and comes back if the new one cannot move in.
tl::expected<void, std::string> swap_into_place(const fs::path& staged, const fs::path& installed,
                                                const fs::path& aside) {
  // After the exchange `staged` names the old application, which then goes away with the work
  // folder.
  if (::syscall(SYS_renameat2, AT_FDCWD, staged.c_str(), AT_FDCWD, installed.c_str(), RENAME_EXCHANGE) == 0) {
    return {};
  }
  // EINVAL comes from a file system without RENAME_EXCHANGE, ENOSYS from a kernel without the
  // call. Any other error ends here with nothing moved.
  if (errno != EINVAL && errno != ENOSYS) {
    return Failure(fmt::format("cannot move the update into {}: {}", installed.string(), std::strerror(errno)));
  }
  if (::rename(installed.c_str(), aside.c_str()) != 0) {
    return Failure(fmt::format("cannot move {} aside: {}", installed.string(), std::strerror(errno)));
  }
  if (::rename(staged.c_str(), installed.c_str()) != 0) {
    // Renaming back may overwrite errno, so the cause of the failure is kept first.
    const int saved = errno;
    ::rename(aside.c_str(), installed.c_str());
    return Failure(fmt::format("cannot move the update into {}: {}", installed.string(), std::strerror(saved)));
  }
  return {};
}

}  // namespace

tl::expected<void, std::string> install_package(const fs::path& package, const fs::path& work_folder,
                                                const MinisignPublicKey& key, const MinisignSignature& signature,
                                                const UpdaterSettings& settings) {
  std::lock_guard lock(install_mutex());
  // The unpacker opens the archive only once this has succeeded.
  if (auto verified = verify_file(key, signature, package, settings.max_package_bytes); !verified) {
    return Failure(verified.error());
  }
  const fs::path staged = work_folder / "unpacked";
  corvane::archive::ExtractLimits limits;
  limits.min_free_bytes = settings.min_free_bytes;
  if (auto extracted = corvane::archive::extract_archive(package, staged, limits); !extracted) {
    return Failure(extracted.error().to_string());
  }
  std::error_code ec;
  const fs::path executable = staged / settings.executable_name;
  // symlink_status does not follow links, so an executable that is a symbolic link is refused like
  // a missing one.
  if (settings.executable_name.empty() || !fs::is_regular_file(fs::symlink_status(executable, ec))) {
    return Failure(fmt::format("the package holds no {}", settings.executable_name));
  }
  // The new folder takes the old one's permissions, not the unpacker's.
  struct stat old_folder {};
  // The 07777 mask below drops the file-type bits: a folder's 040755 becomes 0755.
  if (::stat(settings.install_dir.c_str(), &old_folder) != 0) {
    return Failure(fmt::format("cannot read {}: {}", settings.install_dir.string(), std::strerror(errno)));
  }
  ::chmod(staged.c_str(), old_folder.st_mode & 07777);
  return swap_into_place(staged, settings.install_dir, work_folder / "previous");
}

}  // namespace app_lib::updater
