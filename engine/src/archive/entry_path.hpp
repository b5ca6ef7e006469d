#pragma once
// An archive entry's name split into its components, each NUL-terminated in place so that it can be
// handed to openat and mkdirat directly. One object is reused for every entry, so parsing a name
// allocates nothing once the buffers have grown.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::archive {

class EntryPath {
 public:
  // What the name held besides plain components; "." and empty components are dropped silently.
  struct Parsed {
    bool absolute = false;           // began with '/'
    bool has_parent_component = false;  // held ".." anywhere
    bool escapes = false;            // a ".." went above the starting folder
  };

  // Parses the name. A ".." removes the component before it, so "a/../b" gives "b"; callers that
  // refuse ".." altogether look at the returned flags.
  Parsed assign(std::string_view name);
  // Takes back a key made by prefix_key or parent_key.
  void assign_key(std::string_view key);

  std::size_t size() const { return starts_.size(); }
  bool empty() const { return starts_.empty(); }
  const char* component(std::size_t index) const { return buffer_.data() + starts_[index]; }
  const char* leaf() const { return component(size() - 1); }

  // The components before the leaf, in their NUL-separated form: equal keys name the same folder.
  std::string_view parent_key() const;
  // The first `count` components in their NUL-separated form.
  std::string_view prefix_key(std::size_t count) const;

  // The components joined with '/', for messages.
  std::string text() const { return text_of(size()); }
  std::string text_of(std::size_t count) const;

 private:
  std::string buffer_;
  std::vector<std::uint32_t> starts_;
};

// Whether a symbolic link's target, read relative to the folder that holds the link (`link_depth`
// components below the root), stays inside the root however the links inside it resolve. Accepted
// are only targets made of some ".." that do not climb above the root followed by plain names: a
// ".." after a name could climb out through a link ("b -> ." makes "b/../x" leave the root), and
// the folders above a link are real directories, so climbing them is safe. Absolute and empty
// targets are refused.
bool link_target_stays_inside(std::string_view target, std::size_t link_depth);

}  // namespace corvane::archive
