#include "reconciler/health/log_tail.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "base/unique_fd.hpp"
#include "base/utf8.hpp"

namespace corvane::reconciler::health {

namespace {

Result<void> require_regular_file(const struct stat& info) {
  if (S_ISREG(info.st_mode)) return {};
  if (S_ISDIR(info.st_mode)) return fail(CorvaneError::io(EISDIR));
  return fail(CorvaneError::io_other("Log path is not a regular file"));
}

// Reads exactly [offset, offset + out.size()) unless the file got shorter meanwhile; returns the
// bytes read.
Result<std::size_t> read_at(int fd, std::string& out, off_t offset) {
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t got = ::pread(fd, out.data() + done, out.size() - done, offset + static_cast<off_t>(done));
    if (got == -1) {
      if (errno == EINTR) continue;
      return fail(CorvaneError::io(errno));
    }
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

// Where the kept tail starts: just after the line feed that precedes the oldest kept line, or the
// start of the file, or `end - max_bytes` when that comes later.
Result<off_t> tail_start(int fd, off_t end, const LogTailLimits& limits) {
  const off_t lowest = end > static_cast<off_t>(limits.max_bytes) ? end - static_cast<off_t>(limits.max_bytes) : 0;
  std::string block(std::max<std::size_t>(limits.block_size, 1), '\0');
  // The kept tail starts after the max_lines-th line feed from the end, not counting one that ends
  // the file: that one ends the last line rather than starting another.
  std::size_t feeds_to_pass = limits.max_lines;
  bool first_block = true;
  off_t block_end = end;
  while (block_end > lowest) {
    const off_t block_start = std::max(lowest, block_end - static_cast<off_t>(block.size()));
    block.resize(static_cast<std::size_t>(block_end - block_start));
    Result<std::size_t> got = read_at(fd, block, block_start);
    if (!got) return fail(std::move(got.error()));
    std::size_t scan = std::min(*got, block.size());
    if (first_block && scan > 0 && block[scan - 1] == '\n') --scan;
    first_block = false;
    while (scan > 0) {
      const void* feed = ::memrchr(block.data(), '\n', scan);
      if (feed == nullptr) break;
      const auto at = static_cast<std::size_t>(static_cast<const char*>(feed) - block.data());
      if (--feeds_to_pass == 0) return block_start + static_cast<off_t>(at) + 1;
      scan = at;
    }
    block_end = block_start;
  }
  return lowest;
}

}  // namespace

Result<std::vector<std::string>> read_log_tail(const std::filesystem::path& path, const LogTailLimits& limits) {
  std::vector<std::string> lines;
  if (limits.max_lines == 0) return lines;
  // Non-blocking, so that a FIFO put in its place cannot hold the open up.
  base::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!file) return fail(CorvaneError::io(errno));
  struct stat info {};
  if (::fstat(file.get(), &info) == -1) return fail(CorvaneError::io(errno));
  if (Result<void> regular = require_regular_file(info); !regular) return fail(std::move(regular.error()));

  const off_t end = info.st_size;
  Result<off_t> start = tail_start(file.get(), end, limits);
  if (!start) return fail(std::move(start.error()));

  std::string tail(static_cast<std::size_t>(end - *start), '\0');
  Result<std::size_t> got = read_at(file.get(), tail, *start);
  if (!got) return fail(std::move(got.error()));
  tail.resize(*got);
  if (!base::is_valid_utf8(tail)) tail = base::to_utf8_lossy(tail);

  std::string_view rest = tail;
  while (!rest.empty()) {
    const std::size_t feed = rest.find('\n');
    if (feed == std::string_view::npos) {
      lines.emplace_back(rest);
      break;
    }
    std::string_view line = rest.substr(0, feed);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.emplace_back(line);
    rest.remove_prefix(feed + 1);
  }
  // A file that grew while it was scanned can yield a few more lines than asked for.
  if (lines.size() > limits.max_lines) lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(limits.max_lines));
  return lines;
}

}  // namespace corvane::reconciler::health
