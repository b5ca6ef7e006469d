/*
 * Holds one shared map of records plus a log of the latest save or delete per name. Saves and
 * deletes first stamp the log through `note_change`, then edit the map through `writable_markers`,
 * which separates it from maps already handed out. Results of file reads come back through
 * `record_loaded` and `install`, which weigh the reader's starting generation against that log.
 */
#include "reconciler/store/record_cache.hpp"

namespace corvane::reconciler {

std::optional<RecordCache::TimePoint> RecordCache::loaded_at() const {
  if (!markers_) return std::nullopt;
  return loaded_at_;
}

std::optional<InstanceMarker> RecordCache::find(std::string_view service_name) const {
  if (!markers_) return std::nullopt;
  const auto found = markers_->find(service_name);
  if (found == markers_->end()) return std::nullopt;
  return found->second;
}

const InstanceMarker* RecordCache::peek(std::string_view service_name) const {
  if (!markers_) return nullptr;
  const auto found = markers_->find(service_name);
  return found == markers_->end() ? nullptr : &found->second;
}

SharedMarkerMap RecordCache::fresh_markers(TimePoint now, std::chrono::nanoseconds max_age) const {
  // The limit is exclusive: with a `max_age` of 2 s, an entry exactly 2 s old already gives null.
  if (!markers_ || now - loaded_at_ >= max_age) return nullptr;
  return markers_;
}

MarkerMap& RecordCache::writable_markers() {
  // Under the store's write lock nobody can take a new reference, so a count of one is exact;
  // one that drops meanwhile only costs a needless copy.
  if (markers_.use_count() > 1) markers_ = std::make_shared<MarkerMap>(*markers_);
  ++version_;
  return *markers_;
}

RecordCache::Change& RecordCache::note_change(std::string_view service_name) {
  auto found = changes_.find(service_name);
  if (found == changes_.end()) found = changes_.emplace(std::string(service_name), Change{}).first;
  // Overwrites the whole note, so an earlier deletion flag or held record of this name cannot
  // outlive the newer change.
  found->second = Change{++generation_, false, std::nullopt};
  return found->second;
}

void RecordCache::record_saved(const InstanceMarker& marker) {
  Change& change = note_change(marker.service_name);
  if (markers_) {
    writable_markers().insert_or_assign(marker.service_name, marker);
  } else {
    change.saved_without_entry = marker;
  }
}

void RecordCache::record_deleted(std::string_view service_name) {
  note_change(service_name).deleted = true;
  if (markers_ && markers_->find(service_name) != markers_->end()) {
    // Looked up again because `writable_markers` may have swapped in a copy, where an iterator
    // into the old map would be wrong.
    MarkerMap& markers = writable_markers();
    markers.erase(markers.find(service_name));
  }
}

bool RecordCache::record_deleted_if(std::string_view service_name, const InstanceMarker& expected) {
  if (markers_) {
    const auto found = markers_->find(service_name);
    if (found != markers_->end() && found->second != expected) return false;
  } else if (const auto change = changes_.find(service_name);
             change != changes_.end() && change->second.saved_without_entry &&
             *change->second.saved_without_entry != expected) {
    return false;
  }
  // A name the cache knows nothing of gets here too, and its stamp still turns away readers that
  // began earlier.
  record_deleted(service_name);
  return true;
}

bool RecordCache::record_loaded(const InstanceMarker& marker, Generation read_from) {
  if (!markers_) return false;
  const auto change = changes_.find(marker.service_name);
  // A reader that started at generation 4 is refused if the name was saved as 5, but accepted if
  // its last change was 4, which came before the read.
  if (change != changes_.end() && change->second.generation > read_from) return false;
  writable_markers().insert_or_assign(marker.service_name, marker);
  return true;
}

SharedMarkerMap RecordCache::install(MarkerMap scanned, Generation scan_from, TimePoint loaded_at) {
  for (const auto& [name, change] : changes_) {
    if (change.generation <= scan_from) continue;
    if (change.deleted) {
      if (const auto found = scanned.find(name); found != scanned.end()) scanned.erase(found);
      continue;
    }
    // The newest saved version is in the entry, or, saved before there was one, in the change.
    const InstanceMarker* saved = nullptr;
    if (markers_) {
      if (const auto found = markers_->find(name); found != markers_->end()) saved = &found->second;
    }
    // Without this fallback, a scan that listed the folder before the save would drop the new
    // record.
    if (saved == nullptr && change.saved_without_entry) saved = &*change.saved_without_entry;
    if (saved != nullptr) scanned.insert_or_assign(name, *saved);
  }
  // The change log is kept, as another scan with an older start may still be installed after this
  // one.
  markers_ = std::make_shared<MarkerMap>(std::move(scanned));
  ++version_;
  loaded_at_ = loaded_at;
  return markers_;
}

SharedMarkerMap RecordCache::reloaded_unchanged(std::uint64_t version, TimePoint loaded_at) {
  // The version stays as it is here, so the same number can confirm the entry again next time.
  if (!markers_ || version != version_) return nullptr;
  loaded_at_ = loaded_at;
  return markers_;
}

}  // namespace corvane::reconciler
