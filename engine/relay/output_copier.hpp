#pragma once
// Carries one output stream of a child into its rotating log file: line by line, each line written
// with a single LF (an LF, and a CR right before it, are taken off; a last unended line gains one).
// It never stops reading before the stream ends, so the child never writes into a pipe without a
// reader: bytes that are not UTF-8 are written as they came, and after a failed write it warns
// once and drops the output, trying again at most once a `retry_interval`, so that logging resumes
// when a full disk has room again.

#include <chrono>
#include <cstddef>
#include <span>
#include <string>

#include "rotating_writer.hpp"

namespace corvane::relay {

class OutputCopier {
 public:
  // As large as a pipe's default capacity: one read drains a full pipe, which keeps a fast writer
  // from waking the relay for every few kilobytes.
  static constexpr std::size_t read_buffer_size = 65536;
  static constexpr std::chrono::seconds retry_interval{1};

  // `stream_name` is "stdout" or "stderr", for the warning.
  OutputCopier(int fd, RotatingWriter& writer, std::string stream_name);

  // One read into `buffer` (its bytes are scratch: the copier keeps nothing in it between calls,
  // so streams can share one) and the whole lines it completes written. False once the stream has
  // ended or a read failed; the last unended line is then written too. Blocks only if the
  // descriptor has nothing to read.
  bool copy_some(std::span<char> buffer);

  // Until the end of the stream (or a read error); closes nothing.
  void run();

  int fd() const { return fd_; }

 private:
  void copy(std::span<char> chunk);
  void finish();
  void write(std::string_view bytes);

  int fd_;
  RotatingWriter& writer_;
  std::string stream_name_;
  // The unended line carried over from earlier reads.
  std::string partial_;
  bool discarding_ = false;
  std::chrono::steady_clock::time_point next_retry_;
};

}  // namespace corvane::relay
