/*
 * Goes through the cache on open descriptors, resolving each name against the folder already
 * opened; full paths below the services folder are built only for the report.
 * sweep_orphaned_staging descends from service to hash folders, and sweep_hash_folder picks the
 * entries to delete by their name, their file type and the staging registry. A failed removal is
 * recorded and the sweep goes on, while a service or hash folder that cannot be opened is passed
 * over without a record.
 */
#include "utils/archive/orphaned_staging.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string_view>

#include "utils/archive/remove_tree.hpp"
#include "utils/archive/staging_registry.hpp"
#include "utils/unique_fd.hpp"

namespace corvane::utils::archive {

namespace {

namespace fs = std::filesystem;

struct DirectoryCloser {
  void operator()(DIR* directory) const { ::closedir(directory); }
};

// A plain file or a symbolic link makes the open fail, so the result is then empty and callers
// skip the name.
UniqueFd open_folder_at(int parent, const char* name) {
  return UniqueFd(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// The folder's entry names, "." and ".." left out; empty when it cannot be listed.
std::vector<std::string> entry_names(int folder) {
  // All names are gathered before the caller deletes anything, so removals cannot disturb the
  // listing.
  std::vector<std::string> names;
  // closedir() closes the stream's descriptor, so the stream gets a duplicate and `folder` stays
  // usable. The two share one read position, so list a descriptor only once.
  UniqueFd listing(::dup(folder));
  if (!listing) return names;
  std::unique_ptr<DIR, DirectoryCloser> stream(::fdopendir(listing.get()));
  if (!stream) return names;
  // The stream owns the descriptor from here on; keeping it in `listing` too would close it twice.
  listing.release();
  while (const dirent* entry = ::readdir(stream.get())) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    names.emplace_back(entry->d_name);
  }
  return names;
}

// ".<archive>.<uuid>.part", the uuid in its 8-4-4-4-12 hex form: an archive that is itself named
// "….part" is never taken for one.
bool is_partial_archive_name(const std::string& name) {
  constexpr std::size_t uuid_size = 36;
  // The tail is a dot, the uuid and ".part": 1 + 36 + 5 = 42 characters. The shortest match,
  // ".a.<uuid>.part", has 44, with the tail's dot at index 2 and the uuid starting at 3.
  const std::size_t tail = 1 + uuid_size + partial_archive_suffix.size();
  if (name.size() <= 1 + tail || name.front() != '.' || !name.ends_with(partial_archive_suffix)) return false;
  const std::string_view uuid = std::string_view(name).substr(name.size() - tail + 1, uuid_size);
  if (name[name.size() - tail] != '.') return false;
  for (std::size_t i = 0; i < uuid.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? uuid[i] != '-' : std::isxdigit(static_cast<unsigned char>(uuid[i])) == 0) return false;
  }
  return true;
}

// Only a regular file is a partial archive; unlinkat never follows a link.
bool is_regular_file_at(int folder, const char* name) {
  struct stat status {};
  return ::fstatat(folder, name, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(status.st_mode);
}

Result<void> unlink_at(int folder, const char* name) {
  if (::unlinkat(folder, name, 0) != 0) return fail(CorvaneError::io(errno));
  return {};
}

void sweep_hash_folder(int hash_fd, const fs::path& hash_path, SweepReport& report) {
  // Device and inode identify the folder in the registry key. Without them nobody could tell what
  // is in use, so nothing is removed.
  struct stat status {};
  if (::fstat(hash_fd, &status) != 0) return;
  for (const std::string& name : entry_names(hash_fd)) {
    const bool staging = name.compare(0, extracted_staging_prefix.size(), extracted_staging_prefix) == 0;
    if (!staging && !(is_partial_archive_name(name) && is_regular_file_at(hash_fd, name.c_str()))) continue;
    // Random names never come back, so a name unregistered now stays an orphan.
    if (is_staging_in_use(StagingKey{status.st_dev, status.st_ino, name})) continue;
    const fs::path path = hash_path / name;
    // A staging folder has contents and needs a recursive removal; a partial archive is a single
    // file.
    Result<void> removed = staging ? remove_tree_at(hash_fd, name.c_str()) : unlink_at(hash_fd, name.c_str());
    if (!removed) {
      report.failures.push_back(SweepFailure{path, removed.error().to_string()});
    } else {
      report.removed.push_back(path);
    }
  }
}

}  // namespace

SweepReport sweep_orphaned_staging(const fs::path& services_dir) {
  SweepReport report;
  UniqueFd services(::open(services_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!services) {
    if (errno != ENOENT) report.failures.push_back(SweepFailure{services_dir, std::strerror(errno)});
    return report;
  }
  for (const std::string& service : entry_names(services.get())) {
    UniqueFd service_fd = open_folder_at(services.get(), service.c_str());
    if (!service_fd) continue;  // not a folder, or a link
    for (const std::string& hash : entry_names(service_fd.get())) {
      UniqueFd hash_fd = open_folder_at(service_fd.get(), hash.c_str());
      if (!hash_fd) continue;
      sweep_hash_folder(hash_fd.get(), services_dir / service / hash, report);
    }
  }
  return report;
}

}  // namespace corvane::utils::archive
