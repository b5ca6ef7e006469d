/*
 * Keeps one record file per service and an in-memory cache in front of them. File work runs as job
 * objects on the blocking pool, while the cache and the remembered decoded records change under
 * the write side of `cache_lock_`, which is not held during that work. Because files and cache can
 * therefore move apart for a moment, loads and listings note the cache generation before they read
 * and hand it back with the result. Listings also keep what they decoded, so that a later one can
 * reuse it when the folder has not changed.
 */
#include "reconciler/store/instance_store.hpp"

#include <sys/stat.h>

#include <limits>

#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "log/log.hpp"
#include "reconciler/types/debug_text.hpp"
#include "reconciler/store/record_file.hpp"
#include "reconciler/store/record_key.hpp"
#include "reconciler/store/services_scan.hpp"
#include "reconciler/store/store_log.hpp"
#include "base/path_text.hpp"
#include "runtime/run_blocking.hpp"
#include "base/utf8.hpp"

namespace corvane::reconciler {

namespace {

using boost::asio::awaitable;

// Any failure of stat counts as absent, a denied permission as much as a missing file.
bool path_exists(const std::filesystem::path& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0;
}

// The blocking jobs own their inputs: the pool may still run one after its task was abandoned.
// They are named types rather than lambdas with init-captures, which g++ 12 destroys twice when
// such a lambda is made inside a coroutine.

struct WriteJob {
  std::shared_ptr<StoreFiles> files;
  std::filesystem::path service_dir;
  std::filesystem::path record_path;
  std::shared_ptr<const InstanceMarker> marker;

  // The decoded record in the result goes to `remember_written`, so that the next listing can use
  // it; an empty one makes the store forget what it remembered for that service.
  Result<std::optional<DecodedRecord>> operator()() const {
    return write_record_file(*files, service_dir, record_path, *marker);
  }
};

// The results are matched to the writes by index, so result 2 belongs to writes[2].
struct WriteAllJob {
  std::shared_ptr<StoreFiles> files;
  std::vector<RecordWrite> writes;

  std::vector<Result<std::optional<DecodedRecord>>> operator()() const { return write_record_files(*files, writes); }
};

// What the file work of one delete did.
struct DeletedFile {
  bool removed = false;
  std::error_code error;
};

// A file that is already gone is a success with `removed` left false. When the removal fails, the
// job returns before it touches the folder.
struct DeleteJob {
  std::shared_ptr<StoreFiles> files;
  std::filesystem::path record_path;

  DeletedFile operator()() const {
    DeletedFile outcome;
    if (path_exists(record_path)) {
      outcome.error = files->remove_file(record_path);
      if (outcome.error) return outcome;
      outcome.removed = true;
    }
    // Done even when there was no file, so that an empty folder left behind earlier goes too.
    const std::filesystem::path service_dir = record_path.parent_path();
    if (path_exists(service_dir)) remove_folder_if_empty(service_dir);
    return outcome;
  }
};

// What the file work of a conditional delete did.
struct ConditionalDeletion {
  // Kept means that the file was left in place, either because it is not the expected record or
  // because removing it failed; `error` tells the two apart.
  enum class Outcome { Removed, NoFile, Kept };
  Outcome outcome = Outcome::NoFile;
  std::error_code error;
};

struct ConditionalDeleteJob {
  std::shared_ptr<StoreFiles> files;
  std::filesystem::path record_path;
  std::shared_ptr<const InstanceMarker> expected;

  ConditionalDeletion operator()() const {
    ConditionalDeletion deletion = remove_if_expected();
    // A kept file still occupies its folder, and after an error the state is unknown, so the
    // folder is tried only when the file is gone.
    if (deletion.outcome != ConditionalDeletion::Outcome::Kept && !deletion.error) {
      const std::filesystem::path service_dir = record_path.parent_path();
      if (path_exists(service_dir)) remove_folder_if_empty(service_dir);
    }
    return deletion;
  }

 private:
  ConditionalDeletion remove_if_expected() const {
    using Outcome = ConditionalDeletion::Outcome;
    const auto found = identify_file(record_path);
    if (!found) return {Outcome::NoFile, {}};
    const RecordRead read = read_record_file(*files, record_path, *found);
    // Deletes on proof only: a record that cannot be read, differs from the expected one or has no
    // identity to compare stays on disk.
    if (!read.record || *read.record != *expected || !read.identity) return {Outcome::Kept, {}};
    // Ordered against the publishing rename: a record saved after the read is never removed.
    const Removal removal = files->remove_if_unchanged(record_path, *read.identity);
    switch (removal.outcome) {
      case Removal::Outcome::Removed:
        return {Outcome::Removed, {}};
      case Removal::Outcome::Replaced:
        return {Outcome::Kept, {}};
      case Removal::Outcome::Failed:
        break;
    }
    // The file vanished between the read and the removal, which is the same result as finding none
    // at the start.
    if (removal.error == std::errc::no_such_file_or_directory) return {Outcome::NoFile, {}};
    return {Outcome::Kept, removal.error};
  }
};

// No record when there is no file.
using LoadedFile = std::optional<RecordRead>;

// Keeps a missing file apart from an unreadable one: the first gives an empty optional, the second
// a read whose record holds the failure.
struct LoadJob {
  std::shared_ptr<StoreFiles> files;
  std::filesystem::path record_path;

  LoadedFile operator()() const {
    const auto found = identify_file(record_path);
    if (!found) return LoadedFile{};
    return LoadedFile(read_record_file(*files, record_path, *found));
  }
};

struct ReadJob {
  std::shared_ptr<StoreFiles> files;
  std::filesystem::path record_path;

  tl::expected<InstanceMarker, RecordReadFailure> operator()() const {
    return std::move(read_record_file(*files, record_path).record);
  }
};

// Removes the bad file that a load read, unless a record was saved over it since.
struct RemoveJob {
  std::shared_ptr<StoreFiles> files;
  std::filesystem::path record_path;
  std::optional<FileIdentity> read;

  std::optional<std::error_code> operator()() const { return remove_bad_record(*files, record_path, read); }
};

// The shared pointers keep the maps alive while the pool scans, since `ScanMemory` is given raw
// pointers to them.
struct ScanJob {
  std::shared_ptr<StoreFiles> files;
  std::filesystem::path services_dir;
  // The listing before this one, whatever its age; null before the first.
  SharedMarkerMap known;
  SharedDecodedRecords decoded;
  SharedDecodedRecords written;
  std::int64_t settled_before_ns = 0;
  bool known_holds_decoded = false;
  std::shared_ptr<RecordsWatch> watch;

  Result<ServicesScan> operator()() const {
    return scan_services_folder(
        *files, services_dir,
        ScanMemory{known.get(), decoded.get(), settled_before_ns, written.get(), known_holds_decoded}, watch.get());
  }
};

// How long ago a record file must have changed last before a listing trusts its identity to show
// the next change; file times are coarser than the writes they stamp.
constexpr std::chrono::seconds record_settle_time{1};

// The newest change time, in nanoseconds since the epoch, that counts as settled. With the clock
// at 10 s the result is 9,000,000,000. If the subtraction or the conversion does not fit, the
// smallest value is returned, and as no file time lies below it, no file passes as settled.
std::int64_t settled_before_ns(base::UtcTime now) {
  const std::optional<base::UtcTime> settled = now.minus(record_settle_time);
  if (!settled) return std::numeric_limits<std::int64_t>::min();
  const std::optional<std::chrono::nanoseconds> since_epoch = settled->since(base::UtcTime::from_unix_seconds(0));
  return since_epoch ? since_epoch->count() : std::numeric_limits<std::int64_t>::min();
}

}  // namespace

// Replaces what is remembered for one service, or forgets it when `record` is empty. The caller
// holds the write lock, because `written_` is swapped for a new map.
void InstanceStore::remember_written(const std::string& service_name, std::optional<DecodedRecord> record) {
  // Nothing to forget, so the copy of the whole map is saved.
  if (!record && (written_ == nullptr || !written_->contains(service_name))) return;
  // Copied, not changed in place: a listing under way holds the map it took.
  auto next = written_ != nullptr ? std::make_shared<DecodedRecords>(*written_) : std::make_shared<DecodedRecords>();
  if (record) {
    next->insert_or_assign(service_name, std::move(*record));
  } else {
    next->erase(service_name);
  }
  written_ = std::move(next);
}

// True while the cache is exactly what the last listing built from `decoded_`. The pointers are
// compared, not the contents, and the version shows whether the cache has changed since: built at
// version 5 and now at 6, it no longer counts. Call it with the lock held.
bool InstanceStore::cache_holds_decoded_whole() const {
  return decoded_ != nullptr && decoded_ == whole_cache_from_ && cache_.has_entry() &&
         cache_.version() == whole_cache_version_;
}

Result<std::shared_ptr<InstanceStore>> InstanceStore::create(std::filesystem::path data_dir,
                                                             runtime::BlockingPool& pool,
                                                             const base::Clock& clock,
                                                             std::shared_ptr<StoreFiles> files) {
  const std::filesystem::path services = data_dir / "services";
  std::error_code error;
  // With an error code this does not throw, and a folder that already exists is not an error.
  std::filesystem::create_directories(services, error);
  if (error) {
    return fail(CorvaneError::file_system(
        services, fmt::format("Failed to create services directory: {}", os_error_text(error))));
  }
  log::debug(store_log_target, "Initialized InstanceStore at: {}", base::path_text(data_dir));
  return std::make_shared<InstanceStore>(Key{}, std::move(data_dir), pool, clock, std::move(files));
}

InstanceStore::InstanceStore(Key, std::filesystem::path data_dir, runtime::BlockingPool& pool,
                             const base::Clock& clock, std::shared_ptr<StoreFiles> files)
    : data_dir_(std::move(data_dir)),
      pool_(pool),
      clock_(clock),
      files_(std::move(files)),
      watch_(std::make_shared<RecordsWatch>(services_dir())) {}

// Answers a listing without reading the folder, or returns null when a scan is needed. It renews
// the cache entry, so the caller holds the write lock.
SharedMarkerMap InstanceStore::reload_watched_unchanged(std::chrono::steady_clock::time_point now) {
  if (!watched_listing_ || !cache_holds_decoded_whole()) return nullptr;
  // The watch is believed for a limited time: once `full_listing_interval` has passed since the
  // last scan, the folder is read again even if no change was reported.
  if (now - watched_at_ >= full_listing_interval || !watch_->unchanged_since(*watched_listing_)) return nullptr;
  for (const auto& [name, record] : *decoded_) log_loaded_record(name, true);
  return cache_.reloaded_unchanged(whole_cache_version_, now);
}

// Gives services/web/instance.json for the service "web". The name is checked first because it
// becomes a path component. Without a path, a save fails, while loads and deletes treat the name
// as one that has no record.
std::optional<std::filesystem::path> InstanceStore::marker_path(std::string_view service_name) const {
  if (!is_valid_record_key(service_name)) return std::nullopt;
  return services_dir() / service_name / "instance.json";
}

// Makes a marker ready to write, or says why it cannot be stored. It works on its own copy and
// touches no file, so a refused marker leaves nothing behind.
Result<RecordWrite> InstanceStore::prepare_save(InstanceMarker marker) const {
  marker.touch(clock_);
  if (auto valid = marker.validate(); !valid) {
    return fail(CorvaneError::manifest(fmt::format("Invalid instance marker: {}", valid.error())));
  }
  std::optional<std::filesystem::path> record_path = marker_path(marker.service_name);
  if (!record_path) {
    return fail(CorvaneError::manifest(fmt::format("Invalid instance marker: service name {} is not a single path component",
                                                   debug_quoted(marker.service_name))));
  }
  // The listing skips a folder whose name is not UTF-8, and the reader refuses the record's text.
  if (!base::is_valid_utf8(marker.service_name)) {
    return fail(CorvaneError::manifest(fmt::format("Invalid instance marker: service name {} is not valid UTF-8",
                                                   debug_quoted(base::to_utf8_lossy(marker.service_name)))));
  }
  // Has to follow the name check: the path was built from the name as given, and replacing bytes
  // in a bad name would make the record disagree with its folder.
  marker.replace_invalid_utf8();
  return RecordWrite{std::move(*record_path), std::make_shared<const InstanceMarker>(std::move(marker))};
}

// Writes the file first and updates the cache after it, so a failed write leaves the cache as it
// was.
awaitable<Result<void>> InstanceStore::save(InstanceMarker marker) {
  Result<RecordWrite> prepared = prepare_save(std::move(marker));
  if (!prepared) co_return fail(std::move(prepared.error()));
  std::shared_ptr<const InstanceMarker> saved = prepared->marker;
  WriteJob write{files_, prepared->record_path.parent_path(), prepared->record_path, saved};
  Result<std::optional<DecodedRecord>> written = co_await runtime::run_blocking(pool_, std::move(write));
  if (!written) co_return fail(std::move(written.error()));
  {
    auto guard = co_await cache_lock_.write();
    cache_.record_saved(*saved);
    remember_written(saved->service_name, std::move(*written));
  }
  log::debug(store_log_target, "Saved instance marker for service: {}", saved->service_name);
  co_return Result<void>{};
}

// Saves a batch with one pool job and one lock, and returns a result for each marker in the order
// given. A failing marker does not stop the others. If the second of three is invalid, `writes`
// holds two entries and `written_from` is {0, 2}, so a failure of writes[1] lands in results[2].
awaitable<std::vector<Result<void>>> InstanceStore::save_all(std::vector<InstanceMarker> markers) {
  std::vector<Result<void>> results(markers.size());
  std::vector<RecordWrite> writes;
  std::vector<std::size_t> written_from;
  for (std::size_t index = 0; index < markers.size(); ++index) {
    Result<RecordWrite> prepared = prepare_save(std::move(markers[index]));
    if (!prepared) {
      results[index] = fail(std::move(prepared.error()));
      continue;
    }
    writes.push_back(std::move(*prepared));
    written_from.push_back(index);
  }
  if (writes.empty()) co_return results;
  // The job gets a copy of `writes`, because the markers are needed again for the cache and the
  // log.
  WriteAllJob write{files_, writes};
  std::vector<Result<std::optional<DecodedRecord>>> written = co_await runtime::run_blocking(pool_, std::move(write));
  {
    auto guard = co_await cache_lock_.write();
    for (std::size_t each = 0; each < writes.size(); ++each) {
      if (!written[each]) continue;
      cache_.record_saved(*writes[each].marker);
      remember_written(writes[each].marker->service_name, std::move(*written[each]));
    }
  }
  for (std::size_t each = 0; each < writes.size(); ++each) {
    // The record was moved out of the result above, but that does not change whether the result
    // holds a value, so the test still works.
    if (!written[each]) {
      results[written_from[each]] = fail(std::move(written[each].error()));
      continue;
    }
    log::debug(store_log_target, "Saved instance marker for service: {}", writes[each].marker->service_name);
  }
  co_return results;
}

// Clears the cache, removes the file, then clears the cache again. Deleting a service that has no
// record succeeds.
awaitable<Result<void>> InstanceStore::delete_marker(std::string service_name) {
  // A delete given up between the unlink and the second cache update would leave a record that a
  // racing load entered in the cache, with no file behind it.
  co_await boost::asio::this_coro::reset_cancellation_state(boost::asio::disable_cancellation());
  const std::optional<std::filesystem::path> record_path = marker_path(service_name);
  if (!record_path) co_return Result<void>{};
  {
    auto guard = co_await cache_lock_.write();
    cache_.record_deleted(service_name);
    remember_written(service_name, std::nullopt);
  }
  DeleteJob remove{files_, *record_path};
  const DeletedFile deleted = co_await runtime::run_blocking(pool_, std::move(remove));
  // The cache entry is already gone at this point, so a later load goes back to the file that is
  // still there.
  if (deleted.error) {
    co_return fail(CorvaneError::file_system(
        *record_path, fmt::format("Failed to delete marker file: {}", os_error_text(deleted.error))));
  }
  if (deleted.removed) {
    // A load or listing may have taken the file between the first cache update and its removal.
    auto guard = co_await cache_lock_.write();
    cache_.record_deleted(service_name);
  }
  log::info(store_log_target, fmt::format("Deleted instance marker for service: {}", service_name));
  co_return Result<void>{};
}

// Deletes the record only if it still equals `expected`. False means that another record was
// found, or that neither the file nor the cache had the expected one.
awaitable<Result<bool>> InstanceStore::delete_marker_if(std::string service_name, InstanceMarker expected) {
  // Like delete_marker, the cache update after the file work must not be skipped.
  co_await boost::asio::this_coro::reset_cancellation_state(boost::asio::disable_cancellation());
  const std::optional<std::filesystem::path> record_path = marker_path(service_name);
  if (!record_path) co_return true;
  auto wanted = std::make_shared<const InstanceMarker>(std::move(expected));
  ConditionalDeleteJob remove{files_, *record_path, wanted};
  const ConditionalDeletion deleted = co_await runtime::run_blocking(pool_, std::move(remove));
  if (deleted.error) {
    co_return fail(CorvaneError::file_system(
        *record_path, fmt::format("Failed to delete marker file: {}", os_error_text(deleted.error))));
  }
  if (deleted.outcome == ConditionalDeletion::Outcome::Kept) co_return false;
  // The file went first: a load or listing that read it before started from an older generation,
  // so the cache refuses what it brings back.
  bool counted = false;
  {
    auto guard = co_await cache_lock_.write();
    counted = cache_.record_deleted_if(service_name, *wanted);
    remember_written(service_name, std::nullopt);
  }
  // With no file, the cache alone decides: if it did not hold the expected record either, nothing
  // was deleted. A removed file counts whatever the cache held.
  if (!counted && deleted.outcome == ConditionalDeletion::Outcome::NoFile) co_return false;
  log::info(store_log_target, fmt::format("Deleted instance marker for service: {}", service_name));
  co_return true;
}

// Looks in the cache, then in the file. A record that is unreadable or belongs to another service
// is logged and reported as no record, not as an error, so callers cannot tell it from a missing
// one.
awaitable<Result<std::optional<InstanceMarker>>> InstanceStore::load(std::string service_name) {
  const std::optional<std::filesystem::path> record_path = marker_path(service_name);
  if (!record_path) co_return std::optional<InstanceMarker>{};

  RecordCache::Generation read_from = 0;
  {
    auto guard = co_await cache_lock_.read();
    if (std::optional<InstanceMarker> cached = cache_.find(service_name)) {
      log::debug(store_log_target, "Returning cached instance marker for: {}", service_name);
      co_return cached;
    }
    // Taken under the same lock as the miss. `record_loaded` gets it back, so the cache can tell
    // that a save or delete came in while the file was being read.
    read_from = cache_.generation();
  }

  LoadJob read{files_, *record_path};
  LoadedFile loaded = co_await runtime::run_blocking(pool_, std::move(read));
  if (!loaded) {
    log::debug(store_log_target, "No instance marker found for: {}", service_name);
    co_return std::optional<InstanceMarker>{};
  }

  tl::expected<InstanceMarker, RecordReadFailure>& record = loaded->record;
  if (!record) {
    const RecordReadFailure& failure = record.error();
    log::error(store_log_target, fmt::format("Failed to load marker for {}: {}. Removing corrupt marker.", service_name,
                                             failure.error.to_string()));
    // Unread for want of a resource, the file may well hold a running instance's record.
    if (!failure.resource_shortage) {
      RemoveJob remove{files_, *record_path, loaded->identity};
      if (auto removed = co_await runtime::run_blocking(pool_, std::move(remove))) {
        log::debug(store_log_target, "Failed to remove corrupt marker: {}", os_error_text(*removed));
      }
    }
    co_return std::optional<InstanceMarker>{};
  }
  if (record->service_name != service_name) {
    log::warn(store_log_target,
              fmt::format("Service name mismatch in marker: expected '{}', found '{}'. Removing marker.", service_name,
                          record->service_name));
    // The identity from the read goes along, so that a record saved over the file in the meantime
    // is not the one removed.
    RemoveJob remove{files_, *record_path, loaded->identity};
    if (auto removed = co_await runtime::run_blocking(pool_, std::move(remove))) {
      log::debug(store_log_target, "Failed to remove mismatched marker: {}", os_error_text(*removed));
    }
    co_return std::optional<InstanceMarker>{};
  }
  {
    auto guard = co_await cache_lock_.write();
    cache_.record_loaded(*record, read_from);
  }
  log::info(store_log_target, fmt::format("Loaded instance marker for service: {}", service_name));
  co_return std::optional<InstanceMarker>(std::move(*record));
}

// Returns just the hash and so avoids copying a whole cached marker. `peek` gives a pointer into
// the cache, so the hash is copied while the read lock is still held.
awaitable<Result<std::optional<std::string>>> InstanceStore::load_runtime_hash(std::string service_name) {
  // Asked for every service at every cycle: only the name is checked, no path is built.
  if (!is_valid_record_key(service_name)) co_return std::optional<std::string>{};
  {
    auto guard = co_await cache_lock_.read();
    if (const InstanceMarker* cached = cache_.peek(service_name)) {
      log::debug(store_log_target, "Returning cached instance marker for: {}", service_name);
      co_return std::optional<std::string>(cached->service_runtime_hash);
    }
  }
  // The read lock was released with the block above; `load` takes its own and looks in the cache
  // again.
  Result<std::optional<InstanceMarker>> loaded = co_await load(std::move(service_name));
  if (!loaded) co_return fail(std::move(loaded.error()));
  if (!*loaded) co_return std::optional<std::string>{};
  co_return std::optional<std::string>(std::move((*loaded)->service_runtime_hash));
}

// For callers that cannot wait. An empty result means that the lock was busy or the record is not
// cached, not that the service has none.
std::optional<std::string> InstanceStore::cached_runtime_hash(std::string_view service_name) {
  const runtime::AsyncRwLock::ReadGuard guard = cache_lock_.try_read();
  if (!guard) return std::nullopt;
  const InstanceMarker* cached = cache_.peek(service_name);
  if (cached == nullptr) return std::nullopt;
  return cached->service_runtime_hash;
}

// Reads one file past the cache. Unlike `load`, it returns a read failure as an error and leaves
// the file in place.
awaitable<Result<InstanceMarker>> InstanceStore::load_marker_from_file(std::filesystem::path path) {
  ReadJob job{files_, std::move(path)};
  auto read = co_await runtime::run_blocking(pool_, std::move(job));
  if (!read) co_return fail(std::move(read.error().error));
  co_return std::move(*read);
}

// Lists the records by the cheapest way that holds: the cached map while it is fresh, then the
// watched folder if nothing changed in it, and last a scan of the files. The scan runs without the
// lock, so its result is checked against the state noted before it.
awaitable<Result<SharedMarkerMap>> InstanceStore::load_all_internal(bool use_cache) {
  RecordCache::Generation scan_from = 0;
  SharedMarkerMap known;
  SharedDecodedRecords decoded;
  SharedDecodedRecords written;
  bool known_holds_decoded = false;
  bool watched = false;
  {
    auto guard = co_await cache_lock_.read();
    known = cache_.markers();
    decoded = decoded_;
    written = written_;
    known_holds_decoded = cache_holds_decoded_whole();
    // Turning the cache off skips this age check alone; the watched shortcut below can still
    // answer.
    if (use_cache) {
      if (SharedMarkerMap fresh = cache_.fresh_markers(clock_.now_monotonic(), cache_ttl)) {
        log::debug(store_log_target, "Returning cached instance markers ({} services)", fresh->size());
        co_return fresh;
      }
    }
    scan_from = cache_.generation();
    watched = watched_listing_.has_value();
  }
  // The read lock is gone by now and a save may have come between, so `reload_watched_unchanged`
  // tests the state afresh under the write lock.
  if (watched) {
    auto guard = co_await cache_lock_.write();
    if (SharedMarkerMap unchanged = reload_watched_unchanged(clock_.now_monotonic())) {
      log::debug(store_log_target, "Loaded {} instance markers from disk", unchanged->size());
      co_return unchanged;
    }
  }

  // `decoded` and `written` are copied, not moved: they are compared with the members after the
  // scan to see whether those were replaced meanwhile.
  ScanJob scan{files_, services_dir(), std::move(known), decoded, written, settled_before_ns(clock_.now_utc()),
               known_holds_decoded, watch_};
  Result<ServicesScan> scanned = co_await runtime::run_blocking(pool_, std::move(scan));
  if (!scanned) co_return fail(std::move(scanned.error()));

  auto guard = co_await cache_lock_.write();
  // What the scan found as written is in its records now, and what it did not is gone or changed;
  // what was saved during the scan stays for the next listing.
  if (written_ == written) written_.reset();
  const auto now = clock_.now_monotonic();
  SharedMarkerMap installed;
  if (scanned->unchanged && decoded == decoded_ && cache_holds_decoded_whole()) {
    // The files hold what the cache was built from, whole, and nothing changed it since.
    installed = cache_.reloaded_unchanged(whole_cache_version_, now);
  }
  if (!installed) {
    // The files are unchanged but the cache is not, so it is rebuilt from the records that the
    // scan was compared with.
    if (scanned->unchanged) {
      for (const auto& [name, record] : *decoded) scanned->add_decoded(name, record);
    }
    // The counts differ when a marker came without a record to remember: with 3 markers and 2
    // decoded records, `decoded_` does not stand for the whole cache.
    const bool whole = scanned->markers.size() == scanned->decoded.size();
    // Each remembered record stands for its own file alone, so a listing that finished before a
    // concurrent one may still replace the memory.
    decoded_ = std::make_shared<const DecodedRecords>(std::move(scanned->decoded));
    // Read before the install, to compare with the start of the scan. If it was 7 then and is 8
    // now, something was saved or deleted meanwhile, and the installed map may hold more than the
    // scan found.
    const RecordCache::Generation before_install = cache_.generation();
    installed = cache_.install(std::move(scanned->markers), scan_from, now);
    // Only a cache that is the memory's records alone can be kept as it is by a later listing.
    const bool corrected = before_install != scan_from;
    // A null pointer here makes `cache_holds_decoded_whole` false, so the next listing cannot take
    // the unchanged shortcuts.
    whole_cache_from_ = whole && !corrected ? decoded_ : nullptr;
    whole_cache_version_ = cache_.version();
  }
  // Without a cache that matches the memory, the watch state is dropped and the next listing
  // scans.
  watched_listing_ = cache_holds_decoded_whole() ? scanned->watched : std::nullopt;
  // Set after a scan and not by the watched shortcut, so `full_listing_interval` runs from the
  // last real reading of the folder.
  watched_at_ = now;
  log::debug(store_log_target, "Loaded {} instance markers from disk", installed->size());
  co_return installed;
}

}  // namespace corvane::reconciler
