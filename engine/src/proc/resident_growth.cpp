#include "proc/resident_growth.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <string_view>

#include "proc/proc_files.hpp"

namespace corvane::proc {

bool ResidentGrowth::release_due(std::size_t resident_bytes) {
  if (!started_) {
    started_ = true;
    return true;
  }
  if (!floor_ || resident_bytes < *floor_) {
    floor_ = resident_bytes;
    return false;
  }
  if (resident_bytes - *floor_ <= margin_) return false;
  // What a release leaves (and what comes back right after) is only known at the next reading.
  floor_.reset();
  return true;
}

std::optional<std::size_t> own_resident_bytes() {
  // "size resident shared text lib data dt", in pages.
  const auto statm = read_line_file(AT_FDCWD, "/proc/self/statm");
  if (!statm) return std::nullopt;
  const std::string_view text = *statm;
  const std::size_t space = text.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  std::size_t pages = 0;
  const char* const begin = text.data() + space + 1;
  const auto [end, error] = std::from_chars(begin, text.data() + text.size(), pages);
  if (error != std::errc() || end == begin) return std::nullopt;
  return pages * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

}  // namespace corvane::proc
