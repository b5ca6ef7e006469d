/*
 * Wraps raw POSIX calls so that interrupted and partial ones are handled here, and turns errno
 * values into error codes and text.
 */
#include "base/posix_io.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace corvane::base {

std::error_code last_os_error() noexcept { return os_error(errno); }

std::error_code write_all(int fd, std::string_view bytes) noexcept {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return last_os_error();
    }
    if (written == 0) return std::make_error_code(std::errc::io_error);
    // A write may take only part of the bytes, so the loop goes on with the rest.
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

bool discard_pending(int fd) noexcept {
  char buffer[8192];
  bool pending = false;
  for (;;) {
    // Only end of file or an error ends this loop, so a blocking descriptor could wait here for
    // ever.
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got > 0) {
      pending = true;
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    // End of file also gives true, even when nothing was read.
    return pending || got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
  }
}

std::string os_error_text(int os_error) {
  char buffer[256];
  // GNU strerror_r returns the text, which may or may not live in buffer.
  const char* text = strerror_r(os_error, buffer, sizeof buffer);
  return fmt::format("{} (os error {})", text, os_error);
}

std::string os_error_text(const std::error_code& error) {
  // Values in these two categories are treated as errno numbers, so strerror_r can describe them.
  if (error.category() == std::system_category() || error.category() == std::generic_category()) {
    return os_error_text(error.value());
  }
  return error.message();
}

}  // namespace corvane::base
