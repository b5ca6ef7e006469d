#include "output_copier.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "relay_log.hpp"

namespace corvane::relay {

namespace {

// A long line's storage is given back once written, so one huge line does not pin its size.
constexpr std::size_t kKeptLineCapacity = 1 << 20;

// Takes the CR off each CR LF of `bytes`, which end with an LF, moving the rest up in place; the
// new length. In place, so that a read of many lines still goes to the file in one write without
// a second buffer as large as the read.
std::size_t drop_cr_before_lf(char* bytes, std::size_t size) {
  const char* in = bytes;
  const char* const end = bytes + size;
  char* out = bytes;
  while (in < end) {
    const auto* lf = static_cast<const char*>(std::memchr(in, '\n', static_cast<std::size_t>(end - in)));
    std::size_t kept = static_cast<std::size_t>(lf - in);
    if (kept > 0 && lf[-1] == '\r') --kept;
    if (out != in) std::memmove(out, in, kept);
    out += kept;
    *out++ = '\n';
    in = lf + 1;
  }
  return static_cast<std::size_t>(out - bytes);
}

}  // namespace

OutputCopier::OutputCopier(int fd, RotatingWriter& writer, std::string stream_name)
    : fd_(fd), writer_(writer), stream_name_(std::move(stream_name)) {}

void OutputCopier::write(std::string_view bytes) {
  if (bytes.empty()) return;
  // The clock is read only while writes fail: a healthy line costs no more than its write.
  if (discarding_ && std::chrono::steady_clock::now() < next_retry_) return;
  if (const int error = writer_.write(bytes); error != 0) {
    if (!discarding_) warn("Failed to write to " + stream_name_ + " log: " + os_error_text(error));
    discarding_ = true;
    next_retry_ = std::chrono::steady_clock::now() + retry_interval;
    return;
  }
  discarding_ = false;
}

void OutputCopier::copy(std::span<char> chunk) {
  char* data = chunk.data();
  std::size_t size = chunk.size();
  if (!partial_.empty()) {
    // The carried line comes first in the file: the lines of this read follow it.
    const auto* lf = static_cast<const char*>(std::memchr(data, '\n', size));
    if (lf == nullptr) {
      partial_.append(data, size);
      return;
    }
    const std::size_t segment = static_cast<std::size_t>(lf - data);
    partial_.append(data, segment);
    if (partial_.back() == '\r') partial_.pop_back();
    partial_.push_back('\n');
    write(partial_);
    partial_.clear();
    if (partial_.capacity() > kKeptLineCapacity) partial_.shrink_to_fit();
    data += segment + 1;
    size -= segment + 1;
  }
  // The whole lines of one read are written together: the file still only ever gains whole lines,
  // and a read of many short lines costs one write.
  const auto* last_lf = static_cast<const char*>(::memrchr(data, '\n', size));
  const std::size_t whole = last_lf == nullptr ? 0 : static_cast<std::size_t>(last_lf - data) + 1;
  if (whole > 0) {
    const std::size_t kept = std::memchr(data, '\r', whole) == nullptr ? whole : drop_cr_before_lf(data, whole);
    write(std::string_view(data, kept));
  }
  partial_.append(data + whole, size - whole);
}

void OutputCopier::finish() {
  if (partial_.empty()) return;
  partial_.push_back('\n');
  write(partial_);
  partial_.clear();
  partial_.shrink_to_fit();
}

bool OutputCopier::copy_some(std::span<char> buffer) {
  for (;;) {
    const ssize_t got = ::read(fd_, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      finish();
      return false;
    }
    copy(buffer.first(static_cast<std::size_t>(got)));
    return true;
  }
}

void OutputCopier::run() {
  char buffer[read_buffer_size];
  while (copy_some(buffer)) {
  }
}

}  // namespace corvane::relay
