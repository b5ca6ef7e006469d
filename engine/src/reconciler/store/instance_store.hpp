#pragma once
// The engine's one store of instance records: `<data_dir>/services/<name>/instance.json` per
// service, with an in-memory cache of all records in front of the files. Shared by reference count
// between the reconciler, the service controller and the instance discovery; any task may call any
// operation, also many at once.
//
// No lock is held during file work; file work runs on the blocking pool. A name that is not one
// plain path component never reaches the file system.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "error/result.hpp"
#include "reconciler/types/instance_marker.hpp"
#include "reconciler/store/record_cache.hpp"
#include "reconciler/store/record_file.hpp"
#include "reconciler/store/services_scan.hpp"
#include "reconciler/store/store_files.hpp"
#include "base/clock.hpp"
#include "runtime/async_rw_lock.hpp"
#include "runtime/blocking_pool.hpp"

namespace corvane::reconciler {

class InstanceStore {
  // Only create() builds a store, so every store is shared.
  struct Key {
    explicit Key() = default;
  };

 public:
  // How long a full listing from disk answers cached listings.
  static constexpr std::chrono::nanoseconds cache_ttl = std::chrono::seconds(2);
  // How long the watch alone may answer for the folder: a change the kernel does not report (a
  // write through a memory mapping) shows within this long.
  static constexpr std::chrono::nanoseconds full_listing_interval = std::chrono::seconds(60);

  // Creates `<data_dir>/services` with its parents. `clock` stamps saves (UTC) and ages the cache
  // (monotonic); `files` is the seam through which records are read, renamed and removed.
  static Result<std::shared_ptr<InstanceStore>> create(std::filesystem::path data_dir, runtime::BlockingPool& pool,
                                                       const base::Clock& clock = base::system_clock(),
                                                       std::shared_ptr<StoreFiles> files = std::make_shared<StoreFiles>());

  InstanceStore(Key, std::filesystem::path data_dir, runtime::BlockingPool& pool, const base::Clock& clock,
                std::shared_ptr<StoreFiles> files);
  InstanceStore(const InstanceStore&) = delete;
  InstanceStore& operator=(const InstanceStore&) = delete;

  const std::filesystem::path& data_dir() const { return data_dir_; }

  // `<data_dir>/services/<name>/instance.json`; absent for a name that is not a valid record key.
  std::optional<std::filesystem::path> marker_path(std::string_view service_name) const;

  // Writes a copy of `marker`, touched and validated, atomically over the service's record file, and
  // into a present cache. Refuses an invalid record or name with the manifest kind before touching
  // anything.
  boost::asio::awaitable<Result<void>> save(InstanceMarker marker);
  // As save for each of `markers`, their files written in one blocking pass (write_record_files):
  // one result per marker, in order, a refused or failed one costing the others nothing.
  boost::asio::awaitable<std::vector<Result<void>>> save_all(std::vector<InstanceMarker> markers);

  // Removes the name from a present cache, then the record file, then the service folder if nothing
  // else is in it. Fails only when the record file exists and cannot be removed. An invalid name
  // succeeds without touching anything. Once begun it runs to its end, also when its caller stops
  // waiting, so the cache never keeps a record whose file is gone.
  boost::asio::awaitable<Result<void>> delete_marker(std::string service_name);

  // As delete_marker, but only while the record file still holds `expected`: a record saved over
  // it since, or a file that does not read back as `expected`, is kept, with its cache entry.
  // True when no record of `expected` is left (also when there was no file), false when another
  // record was kept. Fails as delete_marker does.
  boost::asio::awaitable<Result<bool>> delete_marker_if(std::string service_name, InstanceMarker expected);

  // The service's record: from a present cache at any age, else from its file. A file that is corrupt
  // or holds another service's record is deleted and reported as none; one that could not be read
  // for want of a resource is kept. Never fails; never creates the cache.
  boost::asio::awaitable<Result<std::optional<InstanceMarker>>> load(std::string service_name);

  // The runtime hash of the record load would give, none without a record: a present cache
  // answers without a copy of the whole record, anything else goes through load.
  boost::asio::awaitable<Result<std::optional<std::string>>> load_runtime_hash(std::string service_name);
  // The runtime hash of the service's record in a present cache, when it can be had without
  // waiting for the cache's lock; none otherwise (load_runtime_hash then tells).
  std::optional<std::string> cached_runtime_hash(std::string_view service_name);

  // Reads, decodes and validates one record file; logs and deletes nothing.
  boost::asio::awaitable<Result<InstanceMarker>> load_marker_from_file(std::filesystem::path path);

  // Every valid record, keyed by service name; the map is shared with the cache and never changes.
  // With `use_cache`, a cache younger than cache_ttl answers; otherwise the disk is listed and the
  // result replaces the cache whole. Every record file is looked at; one whose identity shows no
  // change since an earlier listing decoded it is not read and decoded again.
  boost::asio::awaitable<Result<SharedMarkerMap>> load_all_internal(bool use_cache);
  boost::asio::awaitable<Result<SharedMarkerMap>> load_all() { return load_all_internal(false); }
  boost::asio::awaitable<Result<SharedMarkerMap>> load_all_cached() { return load_all_internal(true); }

 private:
  std::filesystem::path services_dir() const { return data_dir_ / "services"; }
  // The record as save writes it, with its path: touched, validated and with its text made UTF-8.
  Result<RecordWrite> prepare_save(InstanceMarker marker) const;
  // Whether the cache holds exactly the records of `decoded_`, unchanged since it was installed
  // from them; under the cache's lock.
  bool cache_holds_decoded_whole() const;
  // The cache's map again when the watch vouches that no file changed since the listing it was
  // installed from; null otherwise. Under the cache's write lock.
  SharedMarkerMap reload_watched_unchanged(std::chrono::steady_clock::time_point now);
  // Enters the record a save wrote into `written_`, or takes the name out with none; under the
  // cache's write lock.
  void remember_written(const std::string& service_name, std::optional<DecodedRecord> record);

  std::filesystem::path data_dir_;
  runtime::BlockingPool& pool_;
  const base::Clock& clock_;
  std::shared_ptr<StoreFiles> files_;
  runtime::AsyncRwLock cache_lock_;
  RecordCache cache_;
  // What the last full listing decoded, so the next reads only the record files changed since.
  SharedDecodedRecords decoded_;
  // The records saved since the last full listing began, with the files written; null when none.
  SharedDecodedRecords written_;
  // The memory the cache was last installed from when it holds exactly its records, and the
  // cache's version then: while neither changes, a listing that finds every file unchanged keeps
  // the cache's map instead of building it again.
  SharedDecodedRecords whole_cache_from_;
  std::uint64_t whole_cache_version_ = 0;
  // Reports changes under the services folder. While it has none since `watched_listing_`, the
  // listing that last installed `decoded_` and then held it whole in the cache, and that listing is
  // younger than `full_listing_interval`, a listing keeps the cache without looking at a single file.
  // Shared with the listings on the blocking pool, which may outlive the store.
  std::shared_ptr<RecordsWatch> watch_;
  std::optional<RecordsWatch::Listing> watched_listing_;
  std::chrono::steady_clock::time_point watched_at_;
};

}  // namespace corvane::reconciler
