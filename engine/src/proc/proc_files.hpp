#pragma once
// Reading the small files and links of a /proc tree relative to an open folder, without following
// anything the caller did not name.

#include <dirent.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "base/unique_fd.hpp"

namespace corvane::proc {

using base::UniqueFd;

// The folder at `path` (relative to `folder`, or absolute), or the errno.
tl::expected<UniqueFd, int> open_folder(int folder, const char* path);
// The whole file; its errno when it cannot be opened or read.
tl::expected<std::string, int> read_whole_file(int folder, const char* path);
// A file of one line, such as a process's stat: read until a read ends at a line end (or the file
// ends), which spares the read that would only report the end. Or the errno.
tl::expected<std::string, int> read_line_file(int folder, const char* path);
// The target of the link, or its errno.
tl::expected<std::string, int> read_link(int folder, const char* path);

// The number a "socket:[12345]" link names, absent for every other target.
std::optional<unsigned long long> socket_inode_of_link(std::string_view target);

namespace detail {
struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};
}  // namespace detail

// Calls `visit(entry name)` for every entry of the open folder except "." and ".."; `visit` returns
// false to stop early. The folder descriptor is consumed.
template <class Visit>
void for_each_entry(UniqueFd folder, Visit&& visit) {
  DIR* dir = ::fdopendir(folder.get());
  if (dir == nullptr) return;
  folder.release();  // the stream owns it now
  std::unique_ptr<DIR, detail::DirCloser> owned(dir);
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    if (!visit(name)) return;
  }
}

}  // namespace corvane::proc
