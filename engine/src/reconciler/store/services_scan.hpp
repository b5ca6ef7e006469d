#pragma once
// Reads every record under the services folder for the full listing, removing on the way the
// record files that are corrupt or lie in another service's folder. A blocking call.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "error/result.hpp"
#include "reconciler/store/record_cache.hpp"
#include "reconciler/store/record_file.hpp"
#include "reconciler/store/records_watch.hpp"
#include "reconciler/store/store_files.hpp"

namespace corvane::reconciler {

// Per service name, the record of a file whose last change lay far enough back that a later change
// must show in its identity (see `settled_before_ns`), or of a file the store wrote itself.
using DecodedRecords = std::map<std::string, DecodedRecord, std::less<>>;
using SharedDecodedRecords = std::shared_ptr<const DecodedRecords>;

struct ServicesScan {
  MarkerMap markers;
  // The records this listing may hand to the next one.
  DecodedRecords decoded;
  // The folder holds exactly the records of the memory's `decoded`, each file unchanged: `markers`
  // and `decoded` are then left empty, as the memory already holds them (the steady state, where a
  // listing copies no record).
  bool unchanged = false;
  // The listing the watch vouches for: the folder held what this scan found when it ended, and
  // will until the watch reports a change.
  std::optional<RecordsWatch::Listing> watched;

  // A remembered record found unchanged, into both maps.
  void add_decoded(const std::string& name, const DecodedRecord& record) {
    markers.insert_or_assign(name, *record.marker);
    decoded.insert_or_assign(name, record);
  }
};

struct ScanMemory {
  // The listing before this one, whatever its age; null before the first. Tells which records are
  // news for the log.
  const MarkerMap* known = nullptr;
  // What an earlier listing decoded. A record file whose identity (inode, size, modification and
  // change times) is the one decoded then holds the same bytes, and is not read again.
  const DecodedRecords* decoded = nullptr;
  // Nanoseconds since the epoch; only a file whose change time lies before it is remembered. File
  // times are coarse, so two writes close together can leave one identity: a file changed within
  // the last second may change again unseen, and is read again by the next listing.
  std::int64_t settled_before_ns = 0;
  // The records the store saved since the listing before, with the files it wrote (see
  // write_record_file): a file found as written is not read, also while its change is recent.
  const DecodedRecords* written = nullptr;
  // `known` holds every record of `decoded` as it is (the cache was built from them alone and has
  // not changed since), so a record found unchanged is known without comparing the two.
  bool known_holds_decoded = false;
};

// Fails only when the folder cannot be opened (file-system kind) or an entry cannot be fetched (I/O
// kind); a bad single record is logged and left out. With a `watch`, each folder the scan reads is
// watched before its record is.
// A record whose instance (process or served content) `known` holds already is logged at DEBUG, any
// other at INFO: a listing repeated every cycle tells only what changed.
Result<ServicesScan> scan_services_folder(StoreFiles& files, const std::filesystem::path& services_dir,
                                          ScanMemory memory = {}, RecordsWatch* watch = nullptr);

// The listing's line for a record it found, for a listing the watch answered too: a record whose
// instance the listing before knew is no news, DEBUG; any other INFO.
void log_loaded_record(const std::string& name, bool known);

}  // namespace corvane::reconciler
