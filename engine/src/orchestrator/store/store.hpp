#pragma once
// The engine's own database, "corvane.db" in the data directory: the history of the newest
// manifests applied and the user's service overrides, kept across restarts.
//
// A Store is a shared handle: copies use the same connection and hold the same engine lock. Every
// operation is synchronous, ends each of its transactions before it returns, and reads the
// committed state afresh; between calls it keeps only the digests and times of the history records
// it decoded.

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "error/result.hpp"
#include "manifest/manifest.hpp"
#include "manifest/service_overrides.hpp"
#include "orchestrator/store/database.hpp"
#include "orchestrator/store/engine_lock.hpp"
#include "orchestrator/store/history_index.hpp"
#include "orchestrator/store/manifest_history.hpp"
#include "orchestrator/store/store_faults.hpp"
#include "base/clock.hpp"

namespace corvane::orchestrator::store {

class Store {
 public:
  // Creates the directory chain (the data directory itself with mode 0700, and narrowed to it),
  // takes the engine's lock of the data directory (EngineLock) for the store's life, and creates
  // the database file (0600) and its table "kv" when missing; an existing database keeps its
  // records. A second store on the same directory, in this process or another, fails with "Another
  // engine is using {dir} (PID {pid})" before it touches the database. `clock` stamps appended
  // manifests and must outlive the store; `faults` is the test seam, null in production.
  static Result<Store> with_config(const std::filesystem::path& data_dir,
                                   const base::Clock& clock = base::system_clock(),
                                   std::shared_ptr<StoreFaults> faults = nullptr);

  // Every stored manifest, newest `applied_at` first, undated ones last. One record that cannot
  // be read or decoded fails the whole listing.
  Result<std::vector<manifest::Manifest>> list_manifests() const;
  // The head of the listing.
  Result<std::optional<manifest::Manifest>> get_latest_manifest() const;
  // Stores a copy stamped with the current time under its version, replacing a record of the same
  // version, then removes every record beyond the newest ten. Once the insert has committed the
  // record stays, also when the cleanup then fails and its error is returned.
  Result<void> append_manifest(const manifest::Manifest& manifest) const;

  // None when nothing is stored; an empty set that was stored is returned as such.
  Result<std::optional<manifest::ServiceOverrides>> get_service_overrides() const;
  // Replaces the stored overrides whole.
  Result<void> set_service_overrides(const manifest::ServiceOverrides& overrides) const;
  Result<void> clear_service_overrides() const;

  // Removes every record in one transaction: all of them or, on a failure, none.
  Result<void> reset() const;

 private:
  Store(std::shared_ptr<Database> database, std::shared_ptr<EngineLock> lock, const base::Clock& clock)
      : lock_(std::move(lock)),
        database_(std::move(database)),
        index_(std::make_shared<HistoryIndex>()),
        clock_(&clock) {}

  // Every: each record is decoded. Unknown: only records whose bytes the index has not met, since
  // the order needs only their times.
  enum class Decoding { Every, Unknown };
  // Reads each history record in ascending key order and hands it, as a ScannedRecord, to
  // `on_record`; a record that cannot be read or decoded ends the scan with its error.
  template <class OnRecord>
  Result<void> scan_history(Decoding decoding, OnRecord&& on_record) const;
  Result<void> cleanup_old_manifests() const;

  // The lock first: members go in reverse order, so the connection is closed before the lock goes.
  std::shared_ptr<EngineLock> lock_;
  std::shared_ptr<Database> database_;
  std::shared_ptr<HistoryIndex> index_;
  const base::Clock* clock_;
};

}  // namespace corvane::orchestrator::store
