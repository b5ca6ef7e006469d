#include "output_copier.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "relay_log.hpp"

namespace corvane::relay {

namespace {

std::string_view without_cr(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// A long line's storage is given back once written, so one huge line does not pin its size.
constexpr std::size_t kKeptLineCapacity = 1 << 20;

}  // namespace

OutputCopier::OutputCopier(int fd, RotatingWriter& writer, std::string stream_name)
    : fd_(fd), writer_(writer), stream_name_(std::move(stream_name)) {}

void OutputCopier::write(std::string_view bytes) {
  if (bytes.empty()) return;
  const auto now = std::chrono::steady_clock::now();
  if (discarding_ && now < next_retry_) return;
  if (const int error = writer_.write(bytes); error != 0) {
    if (!discarding_) warn("Failed to write to " + stream_name_ + " log: " + os_error_text(error));
    discarding_ = true;
    next_retry_ = now + retry_interval;
    return;
  }
  discarding_ = false;
}

void OutputCopier::run() {
  char buffer[read_buffer_size];
  // The unended line carried over from earlier reads.
  std::string partial;
  // The whole lines of one read, written together: the file still only ever gains whole lines,
  // and a read of many short lines costs one write instead of two per line.
  std::string lines;
  lines.reserve(2 * read_buffer_size);
  for (;;) {
    const ssize_t got = ::read(fd_, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (got == 0) break;
    std::string_view chunk(buffer, static_cast<std::size_t>(got));
    if (partial.empty()) {
      // The common case, whole lines without CR: they go to the file as they came, in one write.
      const auto* last_lf = static_cast<const char*>(::memrchr(chunk.data(), '\n', chunk.size()));
      if (last_lf != nullptr) {
        const std::size_t whole = static_cast<std::size_t>(last_lf - chunk.data()) + 1;
        if (std::memchr(chunk.data(), '\r', whole) == nullptr) {
          write(chunk.substr(0, whole));
          partial.append(chunk.substr(whole));
          continue;
        }
      }
    }
    while (!chunk.empty()) {
      const auto* lf = static_cast<const char*>(std::memchr(chunk.data(), '\n', chunk.size()));
      if (lf == nullptr) {
        partial.append(chunk);
        break;
      }
      const std::string_view segment = chunk.substr(0, static_cast<std::size_t>(lf - chunk.data()));
      chunk.remove_prefix(segment.size() + 1);
      if (partial.empty()) {
        lines.append(without_cr(segment));
        lines.push_back('\n');
        continue;
      }
      // The carried line comes first in the file: the lines gathered so far follow it.
      partial.append(segment);
      if (!partial.empty() && partial.back() == '\r') partial.pop_back();
      partial.push_back('\n');
      write(partial);
      partial.clear();
      if (partial.capacity() > kKeptLineCapacity) partial.shrink_to_fit();
    }
    write(lines);
    lines.clear();
  }
  if (!partial.empty()) {
    partial.push_back('\n');
    write(partial);
  }
}

}  // namespace corvane::relay
