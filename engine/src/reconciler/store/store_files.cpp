#include "reconciler/store/store_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <new>

#include "reconciler/store/posix_file.hpp"
#include "utils/unique_fd.hpp"

namespace corvane::reconciler {

tl::expected<std::string, std::error_code> StoreFiles::read_file(const std::filesystem::path& file) {
  // O_NONBLOCK so that a FIFO put in a record's place cannot hold the read up.
  utils::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (fd.get() < 0) return tl::unexpected(last_os_error());
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0) return tl::unexpected(last_os_error());
  if (S_ISDIR(status.st_mode)) return tl::unexpected(std::error_code(EISDIR, std::system_category()));
  if (!S_ISREG(status.st_mode)) return tl::unexpected(std::error_code(EINVAL, std::system_category()));
  if (static_cast<std::size_t>(status.st_size) > max_record_bytes) {
    return tl::unexpected(std::error_code(EFBIG, std::system_category()));
  }
  std::string content;
  try {
    content.resize(static_cast<std::size_t>(status.st_size));
    std::size_t filled = 0;
    for (;;) {
      // The file may have grown since fstat; read until end of file, still within the bound.
      if (filled == content.size()) {
        if (content.size() >= max_record_bytes) return tl::unexpected(std::error_code(EFBIG, std::system_category()));
        content.resize(std::min(max_record_bytes, content.size() + 4096));
      }
      const ssize_t got = ::read(fd.get(), content.data() + filled, content.size() - filled);
      if (got < 0) {
        if (errno == EINTR) continue;
        return tl::unexpected(last_os_error());
      }
      if (got == 0) break;
      filled += static_cast<std::size_t>(got);
    }
    content.resize(filled);
  } catch (const std::bad_alloc&) {
    return tl::unexpected(std::error_code(ENOMEM, std::system_category()));
  }
  return content;
}

std::error_code StoreFiles::rename(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (std::rename(from.c_str(), to.c_str()) != 0) return last_os_error();
  return {};
}

std::error_code StoreFiles::remove_file(const std::filesystem::path& file) {
  if (::unlink(file.c_str()) != 0) return last_os_error();
  return {};
}

}  // namespace corvane::reconciler
