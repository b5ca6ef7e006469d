/*
 * Turns archive entry names into one flat buffer of NUL-terminated components plus the offset
 * where each starts, and judges link targets by their text, without touching the file system. Both
 * assign methods rebuild the buffer and the offsets together, and the key and text methods read
 * them. Keys are views into the buffer, so the next assign or assign_key invalidates them.
 */
#include "archive/entry_path.hpp"

#include <fmt/format.h>

#include "base/utf8.hpp"

namespace corvane::archive {

using base::to_utf8_lossy;

EntryPath::Parsed EntryPath::assign(std::string_view name) {
  Parsed parsed;
  parsed.absolute = name.starts_with('/');
  buffer_.clear();
  starts_.clear();
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view component = name.substr(start, end - start);
    start = end + 1;
    if (component.empty() || component == ".") continue;
    if (component == "..") {
      parsed.has_parent_component = true;
      if (starts_.empty()) {
        parsed.escapes = true;
      } else {
        // Cuts the last component off together with its NUL: for "a/b/../c" the buffer goes from
        // "a\0b\0" back to "a\0", then becomes "a\0c\0".
        buffer_.resize(starts_.back());
        starts_.pop_back();
      }
      continue;
    }
    starts_.push_back(static_cast<std::uint32_t>(buffer_.size()));
    buffer_.append(component);
    buffer_.push_back('\0');
  }
  return parsed;
}

void EntryPath::assign_key(std::string_view key) {
  buffer_.assign(key);
  starts_.clear();
  // A non-empty key must end in NUL: find then always hits and the step past the last NUL ends the
  // loop, while npos + 1 would wrap to 0. "a\0bc\0" gives starts 0 and 2.
  for (std::size_t start = 0; start < buffer_.size(); start = buffer_.find('\0', start) + 1) {
    starts_.push_back(static_cast<std::uint32_t>(start));
  }
}

std::string_view EntryPath::parent_key() const { return size() == 0 ? std::string_view{} : prefix_key(size() - 1); }

std::string_view EntryPath::prefix_key(std::size_t count) const {
  const std::size_t length = count < size() ? starts_[count] : buffer_.size();
  return std::string_view(buffer_).substr(0, length);
}

std::string EntryPath::text_of(std::size_t count) const {
  std::string joined;
  for (std::size_t index = 0; index < count && index < size(); ++index) {
    if (index > 0) joined.push_back('/');
    joined.append(component(index));
  }
  return to_utf8_lossy(joined);
}

bool link_target_stays_inside(std::string_view target, std::size_t link_depth) {
  if (target.empty() || target.starts_with('/')) return false;
  std::size_t depth = link_depth;
  bool descended = false;
  std::size_t start = 0;
  while (start <= target.size()) {
    std::size_t end = target.find('/', start);
    if (end == std::string_view::npos) end = target.size();
    const std::string_view component = target.substr(start, end - start);
    start = end + 1;
    if (component.empty() || component == ".") continue;
    if (component == "..") {
      // With link_depth 1, "../x" passes, while "../../x" meets depth 0 at its second ".." and is
      // refused.
      if (descended || depth == 0) return false;
      --depth;
    } else {
      descended = true;
    }
  }
  return true;
}

}  // namespace corvane::archive
