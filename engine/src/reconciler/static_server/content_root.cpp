#include "reconciler/static_server/content_root.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

namespace corvane::reconciler::static_server {

namespace fs = std::filesystem;

namespace {

// O_NONBLOCK: opening a FIFO that slipped into the content must not hang the request.
constexpr int kOpenFlags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;

bool is_inside(const std::string& real, const std::string& folder) {
  if (real == folder) return true;
  return real.size() > folder.size() && real.compare(0, folder.size(), folder) == 0 &&
         (folder.back() == '/' || real[folder.size()] == '/');
}

}  // namespace

Result<ContentRoot> ContentRoot::open(const fs::path& folder) {
  struct stat status {};
  if (::stat(folder.c_str(), &status) != 0) {
    return fail(CorvaneError::file_system(folder, "Static serve directory does not exist"));
  }
  base::UniqueFd fd(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  std::error_code ec;
  fs::path real = fs::canonical(folder, ec);
  if (!fd || ec) {
    // Something that is not a folder: every request will find nothing in it.
    real = folder;
  }
  return ContentRoot(folder, std::move(real), std::move(fd));
}

base::UniqueFd ContentRoot::open_beneath(std::string_view relative) const {
  if (!fd_) return {};
  const std::string name = relative.empty() ? std::string(".") : std::string(relative);
  struct open_how how {};
  how.flags = kOpenFlags;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  for (;;) {
    const long fd = ::syscall(SYS_openat2, fd_.get(), name.c_str(), &how, sizeof how);
    if (fd >= 0) return base::UniqueFd(static_cast<int>(fd));
    if (errno == EINTR || errno == EAGAIN) continue;
    // EXDEV: the path leaves the folder lexically, or through an absolute link, which may still
    // land inside; the real-path check below decides.
    if (errno != ENOSYS && errno != EXDEV) return {};
    break;
  }
  // Also for kernels before 5.6: resolve the real path ourselves and check it.
  char real[PATH_MAX];
  const std::string full = (folder_ / name).string();
  if (::realpath(full.c_str(), real) == nullptr) return {};
  if (!is_inside(real, real_folder_.string())) return {};
  return base::UniqueFd(::open(real, kOpenFlags));
}

ContentRoot::Entry ContentRoot::open_entry(std::string_view relative) const {
  Entry entry;
  if (relative.find('\0') != std::string_view::npos) return entry;
  base::UniqueFd fd = open_beneath(relative);
  if (!fd || ::fstat(fd.get(), &entry.status) != 0) return entry;
  if (S_ISREG(entry.status.st_mode)) {
    entry.kind = Kind::File;
  } else if (S_ISDIR(entry.status.st_mode)) {
    entry.kind = Kind::Directory;
  } else {
    return entry;
  }
  entry.fd = std::move(fd);
  return entry;
}

}  // namespace corvane::reconciler::static_server
