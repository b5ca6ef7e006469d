#pragma once
// A temporary folder of its own for one test, removed with everything in it at the end, and a view
// of everything inside it, so a test can show that nothing was written where it should not be.

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>

#include "support/archive_builder.hpp"
#include "archive/remove_tree.hpp"
#include "base/unique_fd.hpp"

namespace corvane::archive {

using base::UniqueFd;

class Sandbox {
 public:
  Sandbox() {
    std::string pattern = (std::filesystem::temp_directory_path() / "corvane-extract-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
  }
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;
  ~Sandbox() {
    // By descriptor, never following links, and opening up read-only folders first.
    const UniqueFd parent(::open(root_.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    (void)remove_tree_at(parent.get(), root_.filename().c_str());
  }

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path extracted() const { return root_ / "extracted"; }

  std::filesystem::path archive(const std::string& file_name, std::string_view bytes) const {
    const auto path = root_ / file_name;
    test_support::write_file(path, bytes);
    return path;
  }

  // Every path below the root, relative to it, folders with a trailing '/'; links are not followed.
  std::set<std::string> contents() const { return contents_of(root_); }
  static std::set<std::string> contents_of(const std::filesystem::path& folder) {
    std::set<std::string> found;
    for (auto it = std::filesystem::recursive_directory_iterator(folder);
         it != std::filesystem::recursive_directory_iterator(); ++it) {
      std::string relative = it->path().lexically_relative(folder).string();
      if (it->is_directory() && !it->is_symlink()) relative += '/';
      found.insert(std::move(relative));
    }
    return found;
  }

 private:
  std::filesystem::path root_;
};

inline struct stat lstat_of(const std::filesystem::path& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) throw std::runtime_error("lstat failed: " + path.string());
  return status;
}

}  // namespace corvane::archive
