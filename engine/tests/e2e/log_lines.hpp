#pragma once
// Reading what test_child's `chatty` action left in a service's log file, and when the engine
// wrote a line of its own output.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "e2e/processes.hpp"
#include "base/utc_time.hpp"

namespace corvane::e2e {

// The time stamped on the first line of the engine's `output` that contains `text` (each line
// opens with its time, to the millisecond); none without such a line. Bounds on the engine's own
// behaviour are measured between such times, not with the test's clock, which also counts how long
// a busy machine kept the test from looking.
inline std::optional<base::UtcTime> logged_at(const std::string& output, std::string_view text) {
  const std::size_t found = output.find(text);
  if (found == std::string::npos) return std::nullopt;
  const std::size_t start = output.rfind('\n', found);
  const std::size_t begin = start == std::string::npos ? 0 : start + 1;
  const std::size_t end = output.find(' ', begin);
  if (end == std::string::npos || end > found) return std::nullopt;
  auto time = base::UtcTime::parse_rfc3339(std::string_view(output).substr(begin, end - begin));
  if (!time) return std::nullopt;
  return *time;
}

// The numbers of the "line N of the chatty child" lines of a log text, in order. A last line
// without its LF is still being written and is left out.
inline std::vector<long> chatty_line_numbers_in(const std::string& text) {
  std::vector<long> numbers;
  std::size_t start = 0;
  for (std::size_t end = text.find('\n'); end != std::string::npos; start = end + 1, end = text.find('\n', start)) {
    const std::string line = text.substr(start, end - start);
    long number = 0;
    char tail[32] = {};
    if (std::sscanf(line.c_str(), "line %ld of the chatty chil%1s", &number, tail) == 2) numbers.push_back(number);
  }
  return numbers;
}

inline std::vector<long> chatty_line_numbers(const std::filesystem::path& log) {
  return chatty_line_numbers_in(read_proc_file(log));
}

// The first place where the numbers are not 0, 1, 2, … in order; none when there is none.
inline std::optional<std::size_t> first_gap(const std::vector<long>& numbers) {
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    if (numbers[i] != static_cast<long>(i)) return i;
  }
  return std::nullopt;
}

}  // namespace corvane::e2e
