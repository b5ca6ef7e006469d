#include "reconciler/store/services_scan.hpp"

#include <fmt/format.h>

#include "log/log.hpp"
#include "reconciler/store/record_file.hpp"
#include "reconciler/store/store_log.hpp"
#include "base/path_text.hpp"
#include "base/utf8.hpp"

namespace corvane::reconciler {

namespace {

// Following a link, as a stat would; the listing's own file type spares that stat for a plain folder.
bool is_folder(const std::filesystem::directory_entry& entry) {
  std::error_code error;
  return entry.is_directory(error);
}

bool names_known_instance(const MarkerMap* known, const InstanceMarker& marker) {
  if (known == nullptr) return false;
  const auto found = known->find(marker.service_name);
  return found != known->end() && found->second.process == marker.process &&
         found->second.static_info == marker.static_info;
}

// The record an earlier listing decoded from this very file, if it did.
const DecodedRecord* decoded_before(const ScanMemory& memory, const std::string& name, const FileIdentity& file) {
  if (memory.decoded == nullptr) return nullptr;
  const auto found = memory.decoded->find(name);
  if (found == memory.decoded->end() || found->second.file != file) return nullptr;
  return &found->second;
}

void read_service_folder(StoreFiles& files, const std::filesystem::directory_entry& entry, ServicesScan& scan,
                         const ScanMemory& memory) {
  if (!is_folder(entry)) return;
  const std::filesystem::path& folder = entry.path();
  const std::string name = folder.filename().native();
  if (name.empty() || !base::is_valid_utf8(name)) {
    log::warn(store_log_target, fmt::format("Skipping directory with invalid name: {}", base::path_text(folder)));
    return;
  }
  const std::filesystem::path record_path = folder / "instance.json";
  const auto found = identify_file(record_path);
  if (!found) return;
  if (const DecodedRecord* same = decoded_before(memory, name, *found)) {
    const log::Level level = names_known_instance(memory.known, *same->marker) ? log::Level::Debug : log::Level::Info;
    log::at(level, store_log_target, "Loaded instance marker for service: {}", name);
    scan.markers.insert_or_assign(name, *same->marker);
    scan.decoded.insert_or_assign(name, *same);
    return;
  }
  const std::string record_text = base::path_text(record_path);

  RecordRead read = read_record_file(files, record_path, *found);
  auto& marker = read.record;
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
    log::warn(store_log_target,
              fmt::format("Service name mismatch in {}: expected '{}', found '{}'. Removing mismatched marker.",
                          record_text, name, marker->service_name));
    if (auto removed = remove_bad_record(files, record_path, read.identity)) {
      log::debug(store_log_target, "Failed to remove mismatched marker file {}: {}", record_text,
                 os_error_text(*removed));
    }
    return;
  }
  const log::Level level = names_known_instance(memory.known, *marker) ? log::Level::Debug : log::Level::Info;
  log::at(level, store_log_target, "Loaded instance marker for service: {}", name);
  if (read.identity && read.identity->changed_ns < memory.settled_before_ns) {
    scan.decoded.insert_or_assign(name, DecodedRecord{*read.identity, std::make_shared<const InstanceMarker>(*marker)});
  }
  scan.markers.insert_or_assign(name, std::move(*marker));
}

}  // namespace

Result<ServicesScan> scan_services_folder(StoreFiles& files, const std::filesystem::path& services_dir,
                                          ScanMemory memory) {
  std::error_code error;
  std::filesystem::directory_iterator entry(services_dir, error);
  if (error) {
    return fail(CorvaneError::file_system(services_dir,
                                          fmt::format("Failed to read services directory: {}", os_error_text(error))));
  }
  ServicesScan scan;
  for (const std::filesystem::directory_iterator end; entry != end;) {
    read_service_folder(files, *entry, scan, memory);
    entry.increment(error);
    if (error) return fail(CorvaneError::io(error));
  }
  return scan;
}

}  // namespace corvane::reconciler
