/*
 * An operation opens a transaction on the shared connection, opens the table, does its work and
 * commits if it wrote; a return on an error comes before the commit. The history is read through
 * scan_history(), which walks the manifest keys, asks the index for times already learnt and
 * passes each record to a callback; listing, latest lookup and cleanup differ in what their
 * callbacks keep. Appending commits its record first and then cleans up what is stored. Opening
 * goes through folder, lock, file modes, connection and table in that order, as each step relies
 * on the ones before.
 */
#include "orchestrator/store/store.hpp"

#include <algorithm>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "base/posix_io.hpp"
#include "log/log.hpp"
#include "orchestrator/config/private_folder.hpp"
#include "orchestrator/store/database_file.hpp"
#include "orchestrator/store/store_error.hpp"
#include "base/sha256.hpp"
#include "base/utf8.hpp"

namespace corvane::orchestrator::store {

namespace {

constexpr std::string_view kDatabaseFile = "corvane.db";
// Lies outside the history's key range, since 's' sorts after the 'm' of "manifest~": scans and
// the cleanup pass it by, while reset() removes it too.
constexpr std::string_view kOverridesKey = "service_overrides";

}  // namespace

Result<Store> Store::with_config(const std::filesystem::path& data_dir, const base::Clock& clock,
                                 std::shared_ptr<StoreFaults> faults) {
  const std::filesystem::path file = data_dir / kDatabaseFile;
  // An empty path stands for the current directory: no folder is made or narrowed, `file` is the
  // bare file name and the lock is taken in ".".
  if (!data_dir.empty()) {
    if (std::error_code created = config::make_private_folder(data_dir)) {
      return fail(store_error("Failed to create database directory", base::os_error_text(created)));
    }
  }
  // Before any file of the database is touched: a second engine leaves the first one's alone.
  Result<EngineLock> lock = EngineLock::acquire(data_dir.empty() ? std::filesystem::path(".") : data_dir);
  if (!lock) return fail(std::move(lock.error()));
  // Shared, so that the lock goes with the last copy of the Store; when a later step here fails,
  // this is the only owner and the return releases it.
  auto held = std::make_shared<EngineLock>(std::move(*lock));

  // Comes before the connection exists, so files left by an earlier run with wider modes are
  // narrowed before they are used. On a first start there are none, which counts as success.
  if (std::error_code narrowed = narrow_database_files(file)) {
    return fail(store_error("Failed to create database", base::os_error_text(narrowed)));
  }
  auto opened = Database::open(file, held->file(), std::move(faults));
  if (!opened) return fail(store_error("Failed to create database", opened.error()));
  std::shared_ptr<Database> database = std::move(*opened);

  {
    // The table is committed before a Store exists, because the other operations only open it and
    // do not create it. The block ends the transaction before `database` is moved away.
    auto transaction = database->begin_write();
    if (!transaction) return fail(store_error("Failed to begin write transaction", transaction.error()));
    if (auto table = transaction->create_table(); !table) {
      return fail(store_error("Failed to open table", table.error()));
    }
    if (auto committed = transaction->commit(); !committed) {
      return fail(store_error("Failed to commit transaction", committed.error()));
    }
  }
  return Store(std::move(database), std::move(held), clock);
}

namespace {

// One history record as a scan hands it on; the views last for the callback only.
struct ScannedRecord {
  std::string_view key;
  std::string_view bytes;
  // Empty means that the manifest is undated; a record whose time could not be found out ends the
  // scan instead.
  std::optional<base::UtcTime> applied_at;
  std::optional<manifest::Manifest> manifest;  // present when the scan decoded it
};

// Owns its key, unlike ScannedRecord, because the cleanup removes by it after the scan has ended.
struct HistoryEntry {
  std::string key;
  std::optional<base::UtcTime> applied_at;
};

// Keys "manifest:1" undated, "manifest:2" at 10:00 and "manifest:3" at 12:00 are scanned in that
// order and come out as 3, 2, 1.
template <class T, class AppliedAt>
void sort_newest_first(std::vector<T>& history, AppliedAt&& applied_at) {
  std::stable_sort(history.begin(), history.end(),
                   [&applied_at](const T& a, const T& b) { return listed_before(applied_at(a), applied_at(b)); });
}

}  // namespace

// The callback runs while the read transaction and its cursor are open, and must copy whatever it
// wants to keep of the views. Records handed over before an error are not taken back, so callers
// drop what they gathered when the result is a failure.
template <class OnRecord>
Result<void> Store::scan_history(Decoding decoding, OnRecord&& on_record) const {
  auto transaction = database_->begin_read();
  if (!transaction) return fail(store_error("Failed to begin read transaction", transaction.error()));
  auto table = transaction->open_table();
  if (!table) return fail(store_error("Failed to open table", table.error()));
  auto cursor = table->scan_range(manifest_key_prefix, manifest_range_end);
  if (!cursor) return fail(store_error("Failed to scan manifests", cursor.error()));

  std::vector<std::string> seen;
  while (true) {
    auto item = cursor->next();
    if (!item) return fail(store_error("Failed to read manifest item", item.error()));
    if (!*item) break;
    ScannedRecord record{(*item)->key, (*item)->value, std::nullopt, std::nullopt};
    const base::Sha256::Digest digest = base::Sha256::of(record.bytes);
    // The digest is taken in both modes, as remember() needs it below; with Decoding::Every the
    // index is not asked, so each record reaches the decoding branch.
    auto known = decoding == Decoding::Unknown ? index_->applied_at(record.key, digest) : std::nullopt;
    // Tests the outer optional only: a known but undated record takes this branch as well, and is
    // not decoded again.
    if (known) {
      record.applied_at = *known;
    } else {
      auto decoded = decode_manifest(record.bytes);
      // Returns before remember(), so bytes that do not decode are never noted as known and fail
      // the next scan in the same way.
      if (!decoded) return fail(store_error("Failed to deserialize manifest", decoded.error()));
      record.applied_at = decoded->applied_at;
      record.manifest = std::move(*decoded);
      index_->remember(record.key, digest, record.applied_at);
    }
    // Copied before the record is moved into the callback and the cursor goes on to the next row.
    seen.emplace_back(record.key);
    on_record(std::move(record));
  }
  // Reached only when the cursor has run to its end. After an error the keys not yet met may still
  // be stored, and forgetting them would only cost decoding them again.
  index_->keep_only(seen);
  return {};
}

Result<std::vector<manifest::Manifest>> Store::list_manifests() const {
  std::vector<manifest::Manifest> history;
  auto scanned = scan_history(Decoding::Every, [&history](ScannedRecord&& record) {
    // The manifest is present here because Decoding::Every decodes each record.
    history.push_back(std::move(*record.manifest));
  });
  if (!scanned) return fail(std::move(scanned.error()));
  sort_newest_first(history, [](const manifest::Manifest& manifest) -> const auto& { return manifest.applied_at; });
  return history;
}

// The head of the listing: only a record listed strictly before the one found so far replaces
// it, which is the record the stable sort puts first. Only that one needs decoding.
Result<std::optional<manifest::Manifest>> Store::get_latest_manifest() const {
  struct Latest {
    std::optional<base::UtcTime> applied_at;
    std::optional<manifest::Manifest> manifest;
    std::string bytes;  // when it was not decoded during the scan
  };
  std::optional<Latest> latest;
  auto scanned = scan_history(Decoding::Unknown, [&latest](ScannedRecord&& record) {
    // With times 10:00, 12:00 and 12:00 in key order, the second record replaces the first and the
    // third is passed over, as an equal time is not listed before.
    if (latest && !listed_before(record.applied_at, latest->applied_at)) return;
    latest.emplace(Latest{record.applied_at, std::move(record.manifest), {}});
    // Copies the bytes, since the view ends with the callback. `record.bytes` is still valid here:
    // only the manifest was moved out above.
    if (!latest->manifest) latest->bytes.assign(record.bytes);
  });
  if (!scanned) return fail(std::move(scanned.error()));
  if (!latest) return std::optional<manifest::Manifest>();
  if (latest->manifest) return std::move(latest->manifest);
  // Happens when the index knew the winner's time: a scan over ten known records decodes none of
  // them, and this decodes one.
  auto decoded = decode_manifest(latest->bytes);
  if (!decoded) return fail(store_error("Failed to deserialize manifest", decoded.error()));
  return std::optional<manifest::Manifest>(std::move(*decoded));
}

Result<void> Store::append_manifest(const manifest::Manifest& manifest) const {
  // The caller's manifest keeps its own `applied_at`; whatever time it carries is overwritten in
  // the copy.
  manifest::Manifest stamped = manifest;
  stamped.applied_at = clock_->now_utc();
  const std::string key = manifest_key(stamped.version);
  // The writer cannot fail: every value of a Manifest has a JSON form.
  const std::string json = manifest::to_json(stamped);
  {
    // Committed and closed before the cleanup, which opens transactions of its own and has to
    // count the new record.
    auto transaction = database_->begin_write();
    if (!transaction) return fail(store_error("Failed to begin write transaction", transaction.error()));
    auto table = transaction->open_table();
    if (!table) return fail(store_error("Failed to open table", table.error()));
    if (auto stored = table->put(key, json); !stored) {
      return fail(store_error("Failed to store manifest", stored.error()));
    }
    if (auto committed = transaction->commit(); !committed) {
      return fail(store_error("Failed to commit transaction", committed.error()));
    }
  }
  return cleanup_old_manifests();
}

// Removes by the scanned key rather than by a key formed again from the version, so a record whose
// document names another version still leaves the history.
Result<void> Store::cleanup_old_manifests() const {
  std::vector<HistoryEntry> history;
  auto scanned = scan_history(Decoding::Unknown, [&history](ScannedRecord&& record) {
    history.push_back(HistoryEntry{std::string(record.key), record.applied_at});
  });
  if (!scanned) return fail(std::move(scanned.error()));
  // At ten records or fewer no write transaction is opened.
  if (history.size() <= history_limit) return {};
  sort_newest_first(history, [](const HistoryEntry& entry) -> const auto& { return entry.applied_at; });

  auto transaction = database_->begin_write();
  if (!transaction) return fail(store_error("Failed to begin write transaction", transaction.error()));
  auto table = transaction->open_table();
  if (!table) return fail(store_error("Failed to open table", table.error()));
  // Of 12 sorted records, those at 10 and 11 go: the two oldest, or undated ones, which sort last.
  for (std::size_t i = history_limit; i < history.size(); ++i) {
    if (auto removed = table->remove(history[i].key); !removed) {
      return fail(store_error("Failed to remove old manifest", removed.error()));
    }
  }
  if (auto committed = transaction->commit(); !committed) {
    return fail(store_error("Failed to commit cleanup transaction", committed.error()));
  }
  log::debug(store_log_target, fmt::format("Cleaned up {} old manifest(s), keeping latest {}",
                                           history.size() - history_limit, history_limit));
  return {};
}

Result<std::optional<manifest::ServiceOverrides>> Store::get_service_overrides() const {
  auto transaction = database_->begin_read();
  if (!transaction) return fail(store_error("Failed to begin read transaction", transaction.error()));
  auto table = transaction->open_table();
  if (!table) return fail(store_error("Failed to open table", table.error()));
  auto value = table->get(kOverridesKey);
  if (!value) return fail(store_error("Failed to read service overrides", value.error()));
  // Three outcomes are kept apart: a failed read is the outer error, a missing key gives an empty
  // optional, and a stored value goes on to be decoded.
  if (!*value) return std::optional<manifest::ServiceOverrides>();
  auto decoded = manifest::service_overrides_from_json(**value);
  if (!decoded) return fail(store_error("Failed to deserialize service overrides", decoded.error().to_string()));
  return std::optional<manifest::ServiceOverrides>(std::move(*decoded));
}

Result<void> Store::set_service_overrides(const manifest::ServiceOverrides& overrides) const {
  // Encoded before the transaction begins, so the write transaction spans the storing alone.
  const std::string json = manifest::to_json(overrides);
  auto transaction = database_->begin_write();
  if (!transaction) return fail(store_error("Failed to begin write transaction", transaction.error()));
  auto table = transaction->open_table();
  if (!table) return fail(store_error("Failed to open table", table.error()));
  if (auto stored = table->put(kOverridesKey, json); !stored) {
    return fail(store_error("Failed to store service overrides", stored.error()));
  }
  if (auto committed = transaction->commit(); !committed) {
    return fail(store_error("Failed to commit transaction", committed.error()));
  }
  log::debug(store_log_target, "Stored service overrides");
  return {};
}

// Differs from storing an empty set: afterwards get_service_overrides() returns none rather than
// an empty set.
Result<void> Store::clear_service_overrides() const {
  auto transaction = database_->begin_write();
  if (!transaction) return fail(store_error("Failed to begin write transaction", transaction.error()));
  auto table = transaction->open_table();
  if (!table) return fail(store_error("Failed to open table", table.error()));
  if (auto removed = table->remove(kOverridesKey); !removed) {
    return fail(store_error("Failed to remove service overrides", removed.error()));
  }
  if (auto committed = transaction->commit(); !committed) {
    return fail(store_error("Failed to commit transaction", committed.error()));
  }
  log::debug(store_log_target, "Cleared service overrides");
  return {};
}

// The index is left as it is: its entries answer only for the very same bytes, whose time still
// holds, and the next complete scan drops those whose keys are gone.
Result<void> Store::reset() const {
  auto transaction = database_->begin_write();
  if (!transaction) return fail(store_error("Failed to begin write transaction", transaction.error()));
  auto table = transaction->open_table();
  if (!table) return fail(store_error("Failed to open table", table.error()));

  // Keys are gathered first and removed once the cursor is closed, so no row is deleted under a
  // running scan. Both happen in the one write transaction.
  std::vector<std::string> keys;
  {
    auto cursor = table->scan_keys();
    if (!cursor) return fail(store_error("Failed to create range iterator", cursor.error()));
    while (true) {
      auto item = cursor->next();
      if (!item) return fail(store_error("Failed to read item during reset", item.error()));
      if (!*item) break;
      keys.emplace_back((*item)->key);
    }
  }
  for (const std::string& key : keys) {
    if (auto removed = table->remove(key); !removed) {
      // A key holds its version verbatim, so it is made valid UTF-8 for the message; the removal
      // itself uses the exact bytes.
      return fail(store_error(fmt::format("Failed to remove key '{}'", base::to_utf8_lossy(key)), removed.error()));
    }
  }
  if (auto committed = transaction->commit(); !committed) {
    return fail(store_error("Failed to commit reset transaction", committed.error()));
  }
  log::info(store_log_target, "Database store has been reset successfully");
  return {};
}

}  // namespace corvane::orchestrator::store
