#pragma once
// Removes the staging folders ("extracted.tmp-…") that an engine which ended mid-unpacking left in
// the cache, `<services>/<name>/<hash>/`. A folder that an unpacking of this process still fills
// is never touched; other engine processes on the same cache are not known here. Never follows a
// symbolic link. Blocking; run it on the pool for blocking calls.

#include <filesystem>
#include <string>
#include <vector>

namespace corvane::utils::archive {

struct SweepFailure {
  std::filesystem::path path;
  std::string reason;
};

struct SweepReport {
  std::vector<std::filesystem::path> removed;
  std::vector<SweepFailure> failures;
};

// The prefix of the staging folders that the unpacking into `extracted` makes.
inline constexpr std::string_view extracted_staging_prefix = "extracted.tmp-";

// A missing services folder is nothing to sweep.
SweepReport sweep_orphaned_staging(const std::filesystem::path& services_dir);

}  // namespace corvane::utils::archive
