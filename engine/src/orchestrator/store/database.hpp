#pragma once
// The engine store's one SQLite connection and the table "kv" in it. Every use goes through a
// transaction, which holds the connection's lock for its lifetime: callers are synchronous and
// never keep a transaction across a suspension point. Errors are the database's own text; the
// store puts its message in front.

#include <sqlite3.h>

#include <array>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "orchestrator/store/sqlite_handles.hpp"
#include "orchestrator/store/store_faults.hpp"

namespace corvane::orchestrator::store {

using DbResult = tl::expected<void, std::string>;
template <class T>
using DbValue = tl::expected<T, std::string>;

class Transaction;
class KvTable;
class KvCursor;

class Database {
  // Only open() builds a database.
  struct Key {
    explicit Key() = default;
  };

 public:
  // Opens the file, creating an empty database when it is missing, with a write-ahead log and a
  // full sync at every commit, and reads its header: a file that is no database, or a truncated
  // one, fails here and is left as it is. A new database gets the mode of `mode_source`, which
  // must exist; SQLite gives its log and shared-memory files the database's mode. `faults` may be
  // null.
  static DbValue<std::unique_ptr<Database>> open(const std::filesystem::path& file,
                                                 const std::filesystem::path& mode_source,
                                                 std::shared_ptr<StoreFaults> faults);

  Database(Key, SqliteConnection connection, std::shared_ptr<StoreFaults> faults)
      : connection_(std::move(connection)), faults_(std::move(faults)) {}
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // A read transaction sees the last commit; a write transaction takes the database's write lock
  // at once, so two writers never deadlock on upgrading.
  DbValue<Transaction> begin_read();
  DbValue<Transaction> begin_write();

 private:
  friend class Transaction;
  friend class KvTable;
  friend class KvCursor;

  enum Sql : std::size_t {
    BeginRead, BeginWrite, Commit, Rollback, CreateTable, ScanRange, ScanKeys, Get, Put, Remove
  };
  static constexpr std::size_t kSqlCount = 10;

  // Prepared on first use and kept; null with `error` set when it cannot be prepared.
  sqlite3_stmt* statement(Sql sql, std::string& error);
  // Runs a statement that yields no rows.
  DbResult run(Sql sql);
  std::optional<std::string> injected(StoreStep step, std::string_view key = {});
  DbValue<Transaction> begin(Sql sql, StoreStep step);

  std::mutex mutex_;
  SqliteConnection connection_;
  std::shared_ptr<StoreFaults> faults_;
  std::array<SqliteStatement, kSqlCount> statements_;
};

// Abandoned (rolled back) when it ends without a successful commit.
class Transaction {
 public:
  Transaction(Transaction&& other) noexcept = default;
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction();

  // Creates "kv" when it is missing.
  DbResult create_table();
  // The table exists from the store's opening on and is never dropped.
  DbValue<KvTable> open_table();
  DbResult commit();

 private:
  friend class Database;
  Transaction(Database& database, std::unique_lock<std::mutex> lock) : database_(&database), lock_(std::move(lock)) {}

  Database* database_;
  std::unique_lock<std::mutex> lock_;
};

// The table within one transaction. Keys and range bounds are bound as BLOBs: SQLite sorts every
// TEXT value before any BLOB, so one text-bound key would fall outside every range and never equal
// a stored key.
class KvTable {
 public:
  // Records with `from` <= key < `until`, in ascending byte order of their keys.
  DbValue<KvCursor> scan_range(std::string_view from, std::string_view until);
  // Every key of the table, ascending; the values stay unread.
  DbValue<KvCursor> scan_keys();
  DbValue<std::optional<std::string>> get(std::string_view key);
  // Inserts or replaces.
  DbResult put(std::string_view key, std::string_view value);
  // An absent key is not an error.
  DbResult remove(std::string_view key);

 private:
  friend class Transaction;
  explicit KvTable(Database& database) : database_(&database) {}

  Database* database_;
};

// One scan; the table may be changed once it is gone.
class KvCursor {
 public:
  // Views into the database's row buffer, valid until the next call or the cursor's end: a
  // history record is decoded where it lies instead of being copied first.
  struct Item {
    std::string_view key;
    std::string_view value;
  };

  KvCursor(KvCursor&& other) noexcept
      : database_(other.database_), statement_(std::exchange(other.statement_, nullptr)) {}
  KvCursor& operator=(KvCursor&&) = delete;
  ~KvCursor();

  // The next record, or none after the last.
  DbValue<std::optional<Item>> next();

 private:
  friend class KvTable;
  KvCursor(Database& database, sqlite3_stmt* statement) : database_(&database), statement_(statement) {}

  Database* database_;
  sqlite3_stmt* statement_;
};

}  // namespace corvane::orchestrator::store
