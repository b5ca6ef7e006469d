/*
 * Reads, identifies, publishes and removes files, handing failures back as error codes. Each
 * identify function turns one status query into a FileIdentity, and read_file takes its identity
 * from the descriptor it reads, so identity and content belong to the same file even if the path
 * is replaced meanwhile. That identity can later go to remove_if_unchanged, which compares it with
 * what the path holds by then. publish and remove_if_unchanged share a mutex and do their work
 * through the virtual rename and remove_file, so overriding those changes both.
 */
#include "reconciler/store/store_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <new>

#include "reconciler/store/posix_file.hpp"
#include "base/unique_fd.hpp"

namespace corvane::reconciler {

namespace {

std::int64_t nanoseconds_of(const timespec& time) {
  // Widened before multiplying, so the product is computed in 64 bits: 2 s and 5 ns give
  // 2000000005.
  return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

FileIdentity identity_of(const struct stat& status) {
  return FileIdentity{status.st_dev, status.st_ino, status.st_size, nanoseconds_of(status.st_mtim),
                      nanoseconds_of(status.st_ctim)};
}

using base::os_error;

}  // namespace

tl::expected<FileIdentity, std::error_code> identify_file(const std::filesystem::path& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return tl::unexpected(last_os_error());
  return identity_of(status);
}

tl::expected<FileIdentity, std::error_code> identify_file_at(int folder, const char* path) {
  struct stat status {};
  if (::fstatat(folder, path, &status, 0) != 0) return tl::unexpected(last_os_error());
  return identity_of(status);
}

tl::expected<FileIdentity, std::error_code> identify_open_file(int fd) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) return tl::unexpected(last_os_error());
  return identity_of(status);
}

FileRead StoreFiles::read_file(const std::filesystem::path& file) {
  // The empty error code is a placeholder; every return below sets either a real error or the
  // content.
  FileRead read{tl::unexpected(std::error_code{}), std::nullopt};
  const auto failed = [&read](std::error_code error) {
    read.content = tl::unexpected(error);
    return std::move(read);
  };
  // O_NONBLOCK so that a FIFO put in a record's place cannot hold the read up.
  base::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (fd.get() < 0) return failed(last_os_error());
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0) return failed(last_os_error());
  // Set before the checks below, so a rejected file is still identified to the caller.
  read.identity = identity_of(status);
  if (S_ISDIR(status.st_mode)) return failed(os_error(EISDIR));
  if (!S_ISREG(status.st_mode)) return failed(os_error(EINVAL));
  if (!fits_record_limit(static_cast<std::size_t>(status.st_size))) return failed(os_error(EFBIG));
  std::string content;
  try {
    content.resize(static_cast<std::size_t>(status.st_size));
    std::size_t filled = 0;
    for (;;) {
      // The file may have grown since fstat; read until end of file, still within the bound.
      if (filled == content.size()) {
        // A full buffer has to grow before the next read, since a read of zero bytes would return
        // 0 and pass for end of file. A 100-byte file fills 100, grows to 4196, reads 0 and is cut
        // back to 100. Growth stops at the limit, and filling that last buffer is an error.
        if (!fits_record_limit(content.size())) return failed(os_error(EFBIG));
        content.resize(std::min(max_record_bytes, content.size() + 4096));
      }
      const ssize_t got = ::read(fd.get(), content.data() + filled, content.size() - filled);
      if (got < 0) {
        // A signal interrupted the read before any data arrived; nothing was lost, so it is tried
        // again.
        if (errno == EINTR) continue;
        return failed(last_os_error());
      }
      if (got == 0) break;
      filled += static_cast<std::size_t>(got);
    }
    content.resize(filled);
  } catch (const std::bad_alloc&) {
    return failed(os_error(ENOMEM));
  }
  read.content = std::move(content);
  return read;
}

std::error_code StoreFiles::rename(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (std::rename(from.c_str(), to.c_str()) != 0) return last_os_error();
  return {};
}

std::error_code StoreFiles::remove_file(const std::filesystem::path& file) {
  if (::unlink(file.c_str()) != 0) return last_os_error();
  return {};
}

std::error_code StoreFiles::publish(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::lock_guard lock(publish_mutex_);
  // The mutex is not recursive, so an override of rename or remove_file must not call publish or
  // remove_if_unchanged.
  return rename(from, to);
}

Removal StoreFiles::remove_if_unchanged(const std::filesystem::path& file, const FileIdentity& read) {
  std::lock_guard lock(publish_mutex_);
  // Looked up under the lock, so no publish can put a new record at the path between this
  // comparison and the unlink.
  auto now = identify_file(file);
  if (!now) return Removal{Removal::Outcome::Failed, now.error()};
  if (*now != read) return Removal{Removal::Outcome::Replaced, {}};
  if (std::error_code error = remove_file(file)) return Removal{Removal::Outcome::Failed, error};
  return Removal{Removal::Outcome::Removed, {}};
}

}  // namespace corvane::reconciler
