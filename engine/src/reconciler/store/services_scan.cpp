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

void read_service_folder(StoreFiles& files, const std::filesystem::directory_entry& entry, MarkerMap& markers,
                         const MarkerMap* known) {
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
  const log::Level level = names_known_instance(known, *marker) ? log::Level::Debug : log::Level::Info;
  log::at(level, store_log_target, "Loaded instance marker for service: {}", name);
  markers.insert_or_assign(name, std::move(*marker));
}

}  // namespace

Result<MarkerMap> scan_services_folder(StoreFiles& files, const std::filesystem::path& services_dir,
                                       const MarkerMap* known) {
  std::error_code error;
  std::filesystem::directory_iterator entry(services_dir, error);
  if (error) {
    return fail(CorvaneError::file_system(services_dir,
                                          fmt::format("Failed to read services directory: {}", os_error_text(error))));
  }
  MarkerMap markers;
  for (const std::filesystem::directory_iterator end; entry != end;) {
    read_service_folder(files, *entry, markers, known);
    entry.increment(error);
    if (error) return fail(CorvaneError::io(error));
  }
  return markers;
}

}  // namespace corvane::reconciler
