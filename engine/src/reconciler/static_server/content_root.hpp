#pragma once
// The folder a static server serves, and the only way its files are opened: a path is resolved
// beneath the folder, symbolic links included, so nothing whose real path lies outside it is ever
// opened, whatever the request spells.

#include <sys/stat.h>

#include <filesystem>
#include <string_view>

#include "error/result.hpp"
#include "base/unique_fd.hpp"

namespace corvane::reconciler::static_server {

class ContentRoot {
 public:
  enum class Kind { Missing, File, Directory };

  struct Entry {
    Kind kind = Kind::Missing;
    base::UniqueFd fd;
    struct stat status {};
  };

  // Fails with the file-system kind, "Static serve directory does not exist", when nothing is there.
  static Result<ContentRoot> open(const std::filesystem::path& folder);

  // `relative` is a path below the folder ("" for the folder itself). An entry that is neither a
  // regular file nor a directory, or that leaves the folder, is Missing.
  Entry open_entry(std::string_view relative) const;

  const std::filesystem::path& folder() const noexcept { return folder_; }

 private:
  ContentRoot(std::filesystem::path folder, std::filesystem::path real_folder, base::UniqueFd fd)
      : folder_(std::move(folder)), real_folder_(std::move(real_folder)), fd_(std::move(fd)) {}

  base::UniqueFd open_beneath(std::string_view relative) const;

  std::filesystem::path folder_;
  std::filesystem::path real_folder_;
  base::UniqueFd fd_;
};

}  // namespace corvane::reconciler::static_server
