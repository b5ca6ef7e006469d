#pragma once
// A fresh folder beside a final one that receives content before it is complete. Committing renames
// it into place in one step; destroying it uncommitted removes it with everything in it, so the final
// folder either appears complete or not at all.

#include <filesystem>
#include <string>

#include "error/result.hpp"
#include "archive/staging_registry.hpp"
#include "base/unique_fd.hpp"

namespace corvane::archive {

using base::UniqueFd;

class StagingDirectory {
 public:
  // Creates the final folder's missing parents (mode 0777 less the umask) and, in its parent, a
  // folder "<final name>.tmp-<random>", the final name shortened when needed to fit NAME_MAX.
  // Fails with EEXIST when the final folder exists already: committing would never replace it.
  static Result<StagingDirectory> create(const std::filesystem::path& final_path);

  StagingDirectory(StagingDirectory&&) noexcept = default;
  StagingDirectory& operator=(StagingDirectory&&) = delete;
  ~StagingDirectory();

  int root_fd() const { return root_.get(); }

  // Renames the folder to the final name; an existing final folder is not replaced (EEXIST).
  Result<void> commit();

 private:
  StagingDirectory(UniqueFd parent, UniqueFd root, std::string name, std::string final_name,
                   StagingRegistration registration);

  UniqueFd parent_;
  UniqueFd root_;
  std::string name_;
  std::string final_name_;
  bool committed_ = false;
  // Destroyed after the destructor's removal, so a sweep never sees the folder unregistered.
  StagingRegistration registration_;
};

}  // namespace corvane::archive
