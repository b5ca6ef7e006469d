#include "proc/file_pages.hpp"

#include <fcntl.h>
#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>

#include "proc/proc_files.hpp"
#include "proc/text_fields.hpp"

namespace corvane::proc {

namespace {

struct Header {
  PageRange range;
  bool droppable = false;
};

std::optional<std::uintptr_t> hex(std::string_view text) {
  std::uintptr_t value = 0;
  if (!read_number(text, value, 16)) return std::nullopt;
  return value;
}

// "7f1c2a000000-7f1c2a021000 r-xp 00000000 fe:00 1234   /usr/lib/libc.so.6"; absent for the
// "Key:  value kB" lines that follow each header.
std::optional<Header> header(std::string_view line) {
  std::string_view rest = line;
  const std::string_view range = next_field(rest);
  const std::size_t dash = range.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const auto begin = hex(range.substr(0, dash));
  const auto end = hex(range.substr(dash + 1));
  if (!begin || !end) return std::nullopt;
  const std::string_view perms = next_field(rest);
  next_field(rest);  // offset
  next_field(rest);  // device
  next_field(rest);  // inode
  const std::size_t path = rest.find_first_not_of(' ');
  Header parsed;
  parsed.range = PageRange{*begin, *end, 0};
  parsed.droppable = perms.size() == 4 && perms[0] == 'r' && perms[1] == '-' && perms[3] == 'p' &&
                     path != std::string_view::npos && rest[path] == '/';
  return parsed;
}

// The value of a "Key:   123 kB" line in bytes, when the line is that key's.
std::optional<std::size_t> kib_field(std::string_view line, std::string_view key) {
  if (line.size() <= key.size() || line.substr(0, key.size()) != key || line[key.size()] != ':') return std::nullopt;
  std::string_view rest = line.substr(key.size() + 1);
  const std::string_view number = next_field(rest);
  std::size_t value = 0;
  if (!read_number(number, value)) return std::nullopt;
  return value * 1024;
}

}  // namespace

std::vector<PageRange> unmodified_file_pages(std::string_view smaps) {
  std::vector<PageRange> ranges;
  std::optional<Header> current;
  std::optional<std::size_t> anonymous;
  const auto close_current = [&] {
    // A mapping whose Anonymous line is missing is not known to be unmodified.
    if (current && current->droppable && anonymous == 0u && current->range.resident_bytes > 0) {
      ranges.push_back(current->range);
    }
    current.reset();
    anonymous.reset();
  };
  while (!smaps.empty()) {
    const std::size_t end = smaps.find('\n');
    const std::string_view line = smaps.substr(0, end);
    smaps.remove_prefix(end == std::string_view::npos ? smaps.size() : end + 1);
    if (std::optional<Header> next = header(line)) {
      close_current();
      current = next;
      continue;
    }
    if (!current) continue;
    if (const auto rss = kib_field(line, "Rss")) current->range.resident_bytes = *rss;
    if (const auto copied = kib_field(line, "Anonymous")) anonymous = *copied;
  }
  close_current();
  return ranges;
}

namespace {

struct Segments {
  std::uintptr_t page_size;
  std::vector<PageRange> read_only;
};

// Collects the read-only segments of one loaded object.
int collect_read_only_segments(dl_phdr_info* object, std::size_t, void* context) {
  Segments& segments = *static_cast<Segments*>(context);
  const std::uintptr_t page_mask = ~(segments.page_size - 1);
  for (ElfW(Half) index = 0; index < object->dlpi_phnum; ++index) {
    const ElfW(Phdr)& segment = object->dlpi_phdr[index];
    if (segment.p_type != PT_LOAD || (segment.p_flags & PF_W) != 0 || segment.p_memsz == 0) continue;
    const std::uintptr_t begin = object->dlpi_addr + segment.p_vaddr;
    segments.read_only.push_back(
        PageRange{begin & page_mask, (begin + segment.p_memsz + segments.page_size - 1) & page_mask, 0});
  }
  return 0;
}

}  // namespace

std::size_t drop_unmodified_file_pages() {
  const auto smaps = read_whole_file(AT_FDCWD, "/proc/self/smaps");
  if (!smaps) return 0;
  // Only the segments of loaded objects, which stay mapped (the engine unloads no library): another
  // file mapping could be unmapped after the table was read and its addresses reused for memory
  // that dropping would wipe. Collected before anything is dropped, as the program headers lie in
  // the segments themselves.
  Segments segments{static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE)), {}};
  ::dl_iterate_phdr(collect_read_only_segments, &segments);
  std::size_t dropped = 0;
  for (const PageRange& range : unmodified_file_pages(*smaps)) {
    for (const PageRange& segment : segments.read_only) {
      const std::uintptr_t from = std::max(segment.begin, range.begin);
      const std::uintptr_t to = std::min(segment.end, range.end);
      if (from >= to) continue;
      // The pages are the file's own (none was written), so they come back as they were when next touched.
      if (::madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED) == 0 && from == range.begin &&
          to == range.end) {
        dropped += range.resident_bytes;
      }
    }
  }
  return dropped;
}

}  // namespace corvane::proc
