/*
 * Wraps the system calls for opening folders and reading files and links, handing back the errno
 * as a value. Paths are resolved against the folder descriptor passed in, so a caller can hold a
 * folder open and name its entries briefly. The two file readers share one loop and differ only in
 * when it stops.
 */
#include "proc/proc_files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

namespace corvane::proc {

using base::UniqueFd;

tl::expected<UniqueFd, int> open_folder(int folder, const char* path) {
  const int fd = ::openat(folder, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return tl::unexpected(errno);
  return UniqueFd(fd);
}

namespace {

tl::expected<std::string, int> read_proc_file(int folder, const char* path, bool one_line) {
  UniqueFd file(::openat(folder, path, O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (!file) return tl::unexpected(errno);
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
    // An interrupted read is repeated; any other error drops the text read so far.
    if (got < 0) {
      if (errno == EINTR) continue;
      return tl::unexpected(errno);
    }
    if (got == 0) return text;
    text.append(buffer, static_cast<std::size_t>(got));
    // Tests only the end of what has been read, so a file of several lines could stop early if a
    // read happened to end at a line break.
    if (one_line && text.back() == '\n') return text;
  }
}

}  // namespace

tl::expected<std::string, int> read_whole_file(int folder, const char* path) { return read_proc_file(folder, path, false); }

tl::expected<std::string, int> read_line_file(int folder, const char* path) { return read_proc_file(folder, path, true); }

tl::expected<std::string, int> read_link(int folder, const char* path) {
  std::string target(256, '\0');
  for (;;) {
    const ssize_t got = ::readlinkat(folder, path, target.data(), target.size());
    if (got < 0) return tl::unexpected(errno);
    // readlinkat cuts a long target silently, so a result that fills the buffer is suspect: 255
    // bytes are accepted, 256 are read again with 512.
    if (static_cast<std::size_t>(got) < target.size()) {
      target.resize(static_cast<std::size_t>(got));
      return target;
    }
    // Possibly cut short: try again with room to spare.
    target.resize(target.size() * 2);
  }
}

std::optional<unsigned long long> socket_inode_of_link(std::string_view target) {
  constexpr std::string_view prefix = "socket:[";
  // Requires at least one character between the brackets: "socket:[7]" has 10 characters and
  // passes, "socket:[]" has 9 and does not.
  if (target.size() <= prefix.size() + 1 || target.substr(0, prefix.size()) != prefix || target.back() != ']') {
    return std::nullopt;
  }
  const std::string_view digits = target.substr(prefix.size(), target.size() - prefix.size() - 1);
  unsigned long long inode = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), inode);
  // Rejects a number too large for the type as well as trailing characters.
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return inode;
}

}  // namespace corvane::proc
