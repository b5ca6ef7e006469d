#pragma once
// Removes the staging folders ("extracted.tmp-…") and partial archives (".<archive>.<uuid>.part")
// that an engine which ended mid-unpacking or mid-download left in the cache,
// `<services>/<name>/<hash>/`, and the temporary files of failed record saves in the data folder,
// `<services>/<name>/`. One that this process still fills is never touched; other engine
// processes on the same cache are not known here. Never follows a symbolic link. Blocking; run it
// on the pool for blocking calls.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::archive {

struct SweepFailure {
  std::filesystem::path path;
  std::string reason;
};

struct SweepReport {
  std::vector<std::filesystem::path> removed;
  std::vector<SweepFailure> failures;
  // Leftover names seen and left for a later sweep: in use by this process, or too recent.
  std::size_t kept = 0;
};

// The prefix of the staging folders that the unpacking into `extracted` makes.
inline constexpr std::string_view extracted_staging_prefix = "extracted.tmp-";
// The ending of the file a download writes before it is renamed to the archive's name; such a file's
// name begins with ".". Registered in the staging registry while it is in use.
inline constexpr std::string_view partial_archive_suffix = ".part";

// A missing services folder is nothing to sweep.
SweepReport sweep_orphaned_staging(const std::filesystem::path& services_dir);

// The temporary file that an instance record's save writes beside the record, in
// `<data>/services/<name>/`, before it renames it over "instance.json": ".instance.json.<uuid>.tmp",
// the uuid in its 8-4-4-4-12 hex form. Registered in the staging registry while its save runs.
inline constexpr std::string_view record_temporary_prefix = ".instance.json.";
inline constexpr std::string_view record_temporary_suffix = ".tmp";
bool is_record_temporary_name(std::string_view name);

// Removes the record temporaries (regular files only) in `<services_dir>/<name>/` that were last
// changed before `changed_before` and that no save of this process is writing: those of saves that
// failed and could not remove their own, or of an engine that died mid-save. A missing
// services folder is nothing to sweep.
SweepReport sweep_record_temporaries(const std::filesystem::path& services_dir,
                                     std::chrono::system_clock::time_point changed_before);

}  // namespace corvane::archive
