#pragma once
// The instance store's in-memory copy of all records, built whole by a full listing from disk and
// kept current by single-record saves, deletes and loads. Not synchronised: the store holds it
// behind its reader-writer lock.
//
// A listing handed out shares the cache's map; a writer copies the map first while anyone else
// holds it, so a handed-out map never changes.
//
// File work runs without the lock, so a load or a listing can read a file that a delete removes (or
// a save replaces) before the reader updates the cache. Every save and delete therefore advances a
// generation and notes it per service name; a reader takes the generation before its file work and
// the cache refuses what it read for any name changed since.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "reconciler/types/instance_marker.hpp"

namespace corvane::reconciler {

using MarkerMap = std::map<std::string, InstanceMarker, std::less<>>;
using SharedMarkerMap = std::shared_ptr<const MarkerMap>;

class RecordCache {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  using Generation = std::uint64_t;

  bool has_entry() const { return markers_ != nullptr; }
  // When the entry was last built whole from disk; absent without an entry.
  std::optional<TimePoint> loaded_at() const;
  // Read before file work and handed back with what it found.
  Generation generation() const { return generation_; }
  // Advanced by every change to the entry's map, including records entered by loads.
  std::uint64_t version() const { return version_; }

  // A copy of the cached record; absent without an entry or a record of that name.
  std::optional<InstanceMarker> find(std::string_view service_name) const;
  // The same record in place, valid while the map is neither changed nor dropped (under the
  // store's lock); null when find would give none.
  const InstanceMarker* peek(std::string_view service_name) const;
  // The entry's map whatever its age; null without an entry.
  SharedMarkerMap markers() const { return markers_; }
  // The entry's map while it is younger than `max_age`, else null.
  SharedMarkerMap fresh_markers(TimePoint now, std::chrono::nanoseconds max_age) const;

  // A record saved to disk: replaces the name's record in a present entry.
  void record_saved(const InstanceMarker& marker);
  // A record deleted: removes the name from a present entry. Called before and again after the
  // file is removed, so a reader that took the file in between cannot put it back.
  void record_deleted(std::string_view service_name);
  // A record deleted only while it was `expected`: as record_deleted, unless the cache knows of
  // another record of that name (saved since), which it keeps. Returns whether it counted.
  bool record_deleted_if(std::string_view service_name, const InstanceMarker& expected);
  // A record read from its file: enters it into a present entry unless the name was saved or
  // deleted since `read_from`. Never creates an entry. Returns whether it was entered.
  bool record_loaded(const InstanceMarker& marker, Generation read_from);
  // Replaces the entry with the records of a scan that began at `scan_from`, corrected for every
  // save and delete made since, and returns the installed map.
  SharedMarkerMap install(MarkerMap scanned, Generation scan_from, TimePoint loaded_at);
  // A listing found on disk exactly what the entry holds: while the entry is still at `version`,
  // it counts as built whole again at `loaded_at` and is returned; otherwise null, and nothing
  // changes.
  SharedMarkerMap reloaded_unchanged(std::uint64_t version, TimePoint loaded_at);

 private:
  struct Change {
    Generation generation = 0;
    bool deleted = false;
    // A record saved while there was no entry to hold it; a scan that began earlier may have read
    // the file before the save replaced it.
    std::optional<InstanceMarker> saved_without_entry;
  };

  MarkerMap& writable_markers();
  Change& note_change(std::string_view service_name);

  std::shared_ptr<MarkerMap> markers_;  // null: no entry
  TimePoint loaded_at_{};
  Generation generation_ = 0;
  std::uint64_t version_ = 0;
  // The latest save or delete of each name; one small entry per service ever saved or deleted.
  std::map<std::string, Change, std::less<>> changes_;
};

}  // namespace corvane::reconciler
