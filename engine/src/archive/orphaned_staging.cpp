#include "archive/orphaned_staging.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

#include "archive/remove_tree.hpp"
#include "archive/staging_registry.hpp"
#include "base/unique_fd.hpp"

namespace corvane::archive {

using base::UniqueFd;

namespace {

namespace fs = std::filesystem;

UniqueFd open_folder_at(int parent, const char* name) {
  return UniqueFd(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

struct FolderEntry {
  std::string name;
  unsigned char type = DT_UNKNOWN;
};

// The entries of a folder opened just now, "." and ".." left out, read straight from the kernel:
// the sweep runs every cycle over every service, and a directory stream would cost a duplicate
// descriptor and its checks per folder. What was listed before an error is kept.
std::vector<FolderEntry> folder_entries(int folder) {
  std::vector<FolderEntry> entries;
  alignas(dirent64) char buffer[8192];
  for (;;) {
    const ssize_t got = ::getdents64(folder, buffer, sizeof buffer);
    if (got <= 0) return entries;
    for (ssize_t offset = 0; offset < got;) {
      const auto* entry = reinterpret_cast<const dirent64*>(buffer + offset);
      offset += entry->d_reclen;
      if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
      entries.push_back(FolderEntry{entry->d_name, entry->d_type});
    }
  }
}

// Only a folder (or an entry of a file system that does not tell) can be opened as one; a link
// never is.
bool may_be_folder(const FolderEntry& entry) { return entry.type == DT_DIR || entry.type == DT_UNKNOWN; }

constexpr std::size_t uuid_size = 36;

// The 8-4-4-4-12 hex form.
bool is_uuid_text(std::string_view text) {
  if (text.size() != uuid_size) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? text[i] != '-' : std::isxdigit(static_cast<unsigned char>(text[i])) == 0) return false;
  }
  return true;
}

// ".<archive>.<uuid>.part": an archive that is itself named "….part" is never taken for one.
bool is_partial_archive_name(const std::string& name) {
  const std::size_t tail = 1 + uuid_size + partial_archive_suffix.size();
  if (name.size() <= 1 + tail || name.front() != '.' || !name.ends_with(partial_archive_suffix)) return false;
  if (name[name.size() - tail] != '.') return false;
  return is_uuid_text(std::string_view(name).substr(name.size() - tail + 1, uuid_size));
}

// Only a regular file is a partial archive; unlinkat never follows a link.
bool is_regular_file_at(int folder, const FolderEntry& entry) {
  if (entry.type != DT_UNKNOWN) return entry.type == DT_REG;
  struct stat status {};
  return ::fstatat(folder, entry.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(status.st_mode);
}

Result<void> unlink_at(int folder, const char* name) {
  if (::unlinkat(folder, name, 0) != 0) return fail(CorvaneError::io(errno));
  return {};
}

void sweep_hash_folder(int hash_fd, const fs::path& hash_path, SweepReport& report) {
  // The folder's identity is needed only for a leftover, which a steady cache has none of.
  std::optional<struct stat> folder;
  for (const FolderEntry& entry : folder_entries(hash_fd)) {
    const std::string& name = entry.name;
    const bool staging = name.compare(0, extracted_staging_prefix.size(), extracted_staging_prefix) == 0;
    if (!staging && !(is_partial_archive_name(name) && is_regular_file_at(hash_fd, entry))) continue;
    if (!folder) {
      struct stat status {};
      if (::fstat(hash_fd, &status) != 0) {
        ++report.kept;
        return;
      }
      folder = status;
    }
    // Random names never come back, so a name unregistered now stays an orphan.
    if (is_staging_in_use(StagingKey{folder->st_dev, folder->st_ino, name})) {
      ++report.kept;
      continue;
    }
    const fs::path path = hash_path / name;
    Result<void> removed = staging ? remove_tree_at(hash_fd, name.c_str()) : unlink_at(hash_fd, name.c_str());
    if (!removed) {
      report.failures.push_back(SweepFailure{path, removed.error().to_string()});
    } else {
      report.removed.push_back(path);
    }
  }
}

std::int64_t nanoseconds_of(const timespec& time) {
  return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

void sweep_service_folder(int service_fd, const fs::path& service_path, std::int64_t changed_before_ns,
                          SweepReport& report) {
  std::optional<struct stat> folder;
  for (const FolderEntry& entry : folder_entries(service_fd)) {
    const std::string& name = entry.name;
    if (!is_record_temporary_name(name) || (entry.type != DT_REG && entry.type != DT_UNKNOWN)) continue;
    struct stat status {};
    if (::fstatat(service_fd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(status.st_mode)) continue;
    if (nanoseconds_of(status.st_mtim) >= changed_before_ns) {
      ++report.kept;
      continue;
    }
    if (!folder) {
      struct stat own {};
      if (::fstat(service_fd, &own) != 0) {
        ++report.kept;
        return;
      }
      folder = own;
    }
    if (is_staging_in_use(StagingKey{folder->st_dev, folder->st_ino, name})) {
      ++report.kept;
      continue;
    }
    const fs::path path = service_path / name;
    if (Result<void> removed = unlink_at(service_fd, name.c_str()); !removed) {
      report.failures.push_back(SweepFailure{path, removed.error().to_string()});
    } else {
      report.removed.push_back(path);
    }
  }
}

}  // namespace

bool is_record_temporary_name(std::string_view name) {
  if (name.size() != record_temporary_prefix.size() + uuid_size + record_temporary_suffix.size()) return false;
  if (!name.starts_with(record_temporary_prefix) || !name.ends_with(record_temporary_suffix)) return false;
  return is_uuid_text(name.substr(record_temporary_prefix.size(), uuid_size));
}

SweepReport sweep_record_temporaries(const fs::path& services_dir,
                                     std::chrono::system_clock::time_point changed_before) {
  SweepReport report;
  UniqueFd services(::open(services_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!services) {
    if (errno != ENOENT) report.failures.push_back(SweepFailure{services_dir, std::strerror(errno)});
    return report;
  }
  const std::int64_t changed_before_ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(changed_before.time_since_epoch()).count();
  for (const FolderEntry& service : folder_entries(services.get())) {
    if (!may_be_folder(service)) continue;
    UniqueFd service_fd = open_folder_at(services.get(), service.name.c_str());
    if (!service_fd) continue;  // not a folder, or a link
    sweep_service_folder(service_fd.get(), services_dir / service.name, changed_before_ns, report);
  }
  return report;
}

SweepReport sweep_orphaned_staging(const fs::path& services_dir) {
  SweepReport report;
  UniqueFd services(::open(services_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!services) {
    if (errno != ENOENT) report.failures.push_back(SweepFailure{services_dir, std::strerror(errno)});
    return report;
  }
  for (const FolderEntry& service : folder_entries(services.get())) {
    if (!may_be_folder(service)) continue;
    UniqueFd service_fd = open_folder_at(services.get(), service.name.c_str());
    if (!service_fd) continue;  // not a folder, or a link
    for (const FolderEntry& hash : folder_entries(service_fd.get())) {
      if (!may_be_folder(hash)) continue;
      UniqueFd hash_fd = open_folder_at(service_fd.get(), hash.name.c_str());
      if (!hash_fd) continue;
      sweep_hash_folder(hash_fd.get(), services_dir / service.name / hash.name, report);
    }
  }
  return report;
}

}  // namespace corvane::archive
