#pragma once
// The last lines of a service's log file, as the log listing returns them.

#include <cstddef>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>

#include "error/result.hpp"

namespace corvane::reconciler::reconciler {

// The last `limit` lines of the file (all when fewer), in file order; none when its metadata cannot
// be read (it does not exist). Lines end at "\n", a "\r" before it is dropped, and invalid UTF-8
// becomes U+FFFD. Only `limit` lines are held at a time, however long the file. An I/O error when
// the file cannot be opened or read. Blocks: call it on the blocking pool.
Result<std::optional<std::deque<std::string>>> read_last_lines(const std::filesystem::path& path, std::size_t limit);

}  // namespace corvane::reconciler::reconciler
