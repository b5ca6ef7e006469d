#pragma once
// The pages of the process's executable and libraries that it holds mapped but never changed: what
// start-up and bursts of work read in stays mapped (and counted as the engine's memory) long after.
// Dropping them from the process is invisible to it: they stay in the page cache, and whatever is
// touched again comes back with the next access.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace corvane::proc {

struct PageRange {
  std::uintptr_t begin = 0;
  std::uintptr_t end = 0;
  // Its resident size when the table was read.
  std::size_t resident_bytes = 0;

  bool operator==(const PageRange&) const = default;
};

// The mappings of a /proc/<pid>/smaps text that can be dropped: private, not writable, backed by a
// file, and without a page of their own (a read-only segment that relocations or a debugger wrote
// holds anonymous copies, which dropping would lose). Mappings with nothing resident are left out.
std::vector<PageRange> unmodified_file_pages(std::string_view smaps);

// Drops the unmodified pages of the executable's and the loaded libraries' read-only segments (as
// /proc/self/smaps shows them); about the bytes they held. Other file mappings stay: the process
// may unmap one at any time. Zero when the table cannot be read.
std::size_t drop_unmodified_file_pages();

}  // namespace corvane::proc
