#include "proc/resident_growth.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <string_view>

#include "proc/proc_files.hpp"
#include "proc/text_fields.hpp"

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
  std::string_view rest = *statm;
  next_field(rest, " \n");  // size
  std::size_t pages = 0;
  if (!read_number(next_field(rest, " \n"), pages)) return std::nullopt;
  return pages * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

}  // namespace corvane::proc
