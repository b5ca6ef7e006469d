#pragma once
// Removes the staging folders ("extracted.tmp-…") and partial archives (".<archive>.<uuid>.part")
// that an engine which ended mid-unpacking or mid-download left in the cache,
// `<services>/<name>/<hash>/`. One that this process still fills is never touched; other engine
// processes on the same cache are not known here. Never follows a symbolic link. Blocking; run it
// on the pool for blocking calls.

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
// The ending of the file a download writes before it is renamed to the archive's name; such a file's
// name begins with ".". Registered in the staging registry while it is in use.
inline constexpr std::string_view partial_archive_suffix = ".part";

// A missing services folder is nothing to sweep.
SweepReport sweep_orphaned_staging(const std::filesystem::path& services_dir);

}  // namespace corvane::utils::archive
