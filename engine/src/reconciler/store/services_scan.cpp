#include "reconciler/store/services_scan.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "log/log.hpp"
#include "reconciler/store/record_file.hpp"
#include "reconciler/store/store_log.hpp"
#include "base/posix_io.hpp"
#include "base/path_text.hpp"
#include "base/unique_fd.hpp"
#include "base/utf8.hpp"

namespace corvane::reconciler {

void log_loaded_record(const std::string& name, bool known) {
  log::at(known ? log::Level::Debug : log::Level::Info, store_log_target, "Loaded instance marker for service: {}", name);
}

namespace {

// Following a link, as a stat would; the listing's own file type spares that stat for a plain folder.
bool is_folder(int services, const dirent& entry) {
  if (entry.d_type == DT_DIR) return true;
  if (entry.d_type != DT_LNK && entry.d_type != DT_UNKNOWN) return false;
  struct stat status {};
  return ::fstatat(services, entry.d_name, &status, 0) == 0 && S_ISDIR(status.st_mode);
}

bool names_known_instance(const MarkerMap* known, const InstanceMarker& marker) {
  if (known == nullptr) return false;
  const auto found = known->find(marker.service_name);
  return found != known->end() && found->second.process == marker.process &&
         found->second.static_info == marker.static_info;
}

// The record `records` holds for this very file, if it does.
const DecodedRecords::value_type* decoded_from(const DecodedRecords* records, const std::string& name,
                                               const FileIdentity& file) {
  if (records == nullptr) return nullptr;
  const auto found = records->find(name);
  if (found == records->end() || found->second.file != file) return nullptr;
  return &*found;
}

// The records an earlier listing decoded that this one found unchanged, held back while every
// record found so far is one of them: copied into the scan only once one is not.
class UnchangedRecords {
 public:
  explicit UnchangedRecords(const ScanMemory& memory) : memory_(memory) {}

  // Whether the remembered record joins the held-back ones; false once any record was news.
  bool hold(const DecodedRecords::value_type& remembered) {
    if (!holding_) return false;
    held_.push_back(&remembered);
    return true;
  }
  // A record that is news: what was held back goes into the scan, and so does everything after.
  void release(ServicesScan& scan) {
    if (!holding_) return;
    holding_ = false;
    for (const DecodedRecords::value_type* remembered : held_) scan.add_decoded(remembered->first, remembered->second);
    held_.clear();
  }
  // At the end of the listing: either every remembered record was found, or the held-back ones
  // become part of the scan.
  void finish(ServicesScan& scan) {
    if (holding_ && memory_.decoded != nullptr && held_.size() == memory_.decoded->size()) {
      scan.unchanged = true;
      return;
    }
    release(scan);
  }

 private:
  const ScanMemory& memory_;
  bool holding_ = true;
  std::vector<const DecodedRecords::value_type*> held_;
};

// `record_at` is a buffer the listing reuses for each folder's record path relative to the folder.
void read_service_folder(StoreFiles& files, const std::filesystem::path& services_dir, int services,
                         const dirent& entry, std::string& record_at, ServicesScan& scan, const ScanMemory& memory,
                         UnchangedRecords& unchanged, RecordsWatch* watch) {
  if (!is_folder(services, entry)) return;
  const std::string name = entry.d_name;
  if (name.empty() || !base::is_valid_utf8(name)) {
    log::warn(store_log_target,
              fmt::format("Skipping directory with invalid name: {}", base::path_text(services_dir / name)));
    return;
  }
  if (scan.watched) watch->watch_service(*scan.watched, name);
  record_at.assign(name).append("/instance.json");
  const auto found = identify_file_at(services, record_at.c_str());
  if (!found) {
    // A folder without a record stays so until the watch reports one; any other failure may pass.
    if (found.error() != std::errc::no_such_file_or_directory) scan.watched.reset();
    return;
  }
  if (const DecodedRecords::value_type* same = decoded_from(memory.decoded, name, *found)) {
    log_loaded_record(name, memory.known_holds_decoded || names_known_instance(memory.known, *same->second.marker));
    if (!unchanged.hold(*same)) scan.add_decoded(name, same->second);
    return;
  }
  unchanged.release(scan);
  if (const DecodedRecords::value_type* saved = decoded_from(memory.written, name, *found)) {
    log_loaded_record(name, names_known_instance(memory.known, *saved->second.marker));
    scan.add_decoded(name, saved->second);
    return;
  }
  const std::filesystem::path record_path = services_dir / record_at;
  const std::string record_text = base::path_text(record_path);

  RecordRead read = read_record_file(files, record_path, *found);
  auto& marker = read.record;
  // Only a record the scan remembers can the watch answer for: a skipped one is read again.
  if (!marker || !read.identity || read.identity->changed_ns >= memory.settled_before_ns) scan.watched.reset();
  if (!marker) {
    log::error(store_log_target, fmt::format("Failed to load instance marker from {}: {}. Skipping.", record_text,
                                             marker.error().error.to_string()));
    if (marker.error().resource_shortage) return;
    if (auto removed = remove_bad_record(files, record_path, read.identity)) {
      log::debug(store_log_target, "Failed to remove corrupt marker file {}: {}", record_text, os_error_text(*removed));
    }
    return;
  }
  if (marker->service_name != name) {
    scan.watched.reset();
    log::warn(store_log_target,
              fmt::format("Service name mismatch in {}: expected '{}', found '{}'. Removing mismatched marker.",
                          record_text, name, marker->service_name));
    if (auto removed = remove_bad_record(files, record_path, read.identity)) {
      log::debug(store_log_target, "Failed to remove mismatched marker file {}: {}", record_text,
                 os_error_text(*removed));
    }
    return;
  }
  log_loaded_record(name, names_known_instance(memory.known, *marker));
  if (read.identity && read.identity->changed_ns < memory.settled_before_ns) {
    scan.decoded.insert_or_assign(name, DecodedRecord{*read.identity, std::make_shared<const InstanceMarker>(*marker)});
  }
  scan.markers.insert_or_assign(name, std::move(*marker));
}

}  // namespace

Result<ServicesScan> scan_services_folder(StoreFiles& files, const std::filesystem::path& services_dir,
                                          ScanMemory memory, RecordsWatch* watch) {
  const auto failed_to_open = [&services_dir](int error) {
    return fail(CorvaneError::file_system(
        services_dir, fmt::format("Failed to read services directory: {}", os_error_text(error))));
  };
  ServicesScan scan;
  // Watched from before the folder is opened: a change the scan does not see is reported.
  if (watch != nullptr) scan.watched = watch->begin_listing();
  base::UniqueFd folder(::open(services_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return failed_to_open(errno);
  const int services = folder.get();
  const std::unique_ptr<DIR, int (*)(DIR*)> listing(::fdopendir(services), &::closedir);
  if (!listing) return failed_to_open(errno);
  folder.release();  // the listing owns it now

  UnchangedRecords unchanged(memory);
  std::string record_at;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(listing.get());
    if (entry == nullptr) {
      if (errno != 0) return fail(CorvaneError::io(errno));
      unchanged.finish(scan);
      if (scan.watched && !watch->unchanged_since(*scan.watched)) scan.watched.reset();
      return scan;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    read_service_folder(files, services_dir, services, *entry, record_at, scan, memory, unchanged, watch);
  }
}

}  // namespace corvane::reconciler
