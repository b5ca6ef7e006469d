#pragma once
// The newest lines of a log file, found by reading it backwards in blocks, so that a long log costs
// only its tail and a long line cannot exhaust memory.

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "error/result.hpp"

namespace corvane::reconciler::health {

struct LogTailLimits {
  std::size_t max_lines = 1000;
  // Bytes looked at from the end. Above the size at which service logs rotate, so a rotated log
  // is always read whole; past it the oldest line kept may be cut at its start.
  std::size_t max_bytes = 16 * 1024 * 1024;
  std::size_t block_size = 64 * 1024;
};

// The last `max_lines` lines, oldest first. A line ends at a line feed, which is dropped together
// with a carriage return right before it; text after the last line feed is a last line; an empty
// file has none. Bytes that are not UTF-8 become U+FFFD. Only a regular file is read: a directory
// fails with EISDIR, anything else that is not a regular file (a FIFO, a device) without being read.
Result<std::vector<std::string>> read_log_tail(const std::filesystem::path& path, const LogTailLimits& limits = {});

}  // namespace corvane::reconciler::health
