/*
 * Keeps byte keys and values in one SQLite table, reached through transactions. Opening configures
 * and checks the connection; begin then locks the mutex, runs BEGIN and passes the lock to the
 * Transaction, whose tables and cursors work on that same connection. Statements are prepared once
 * per kind and shared, so each use must reset its statement before the next one of that kind.
 * Before most steps a fault hook may supply an error, and the step is then not run. A transaction
 * must outlive the tables and cursors taken from it.
 */
#include "orchestrator/store/database.hpp"

#include <cctype>
#include <system_error>
#include <utility>

#include <fmt/format.h>

namespace corvane::orchestrator::store {

namespace {

// Indexed by Database::Sql, so the order must match that enum: Get is 7 and selects the eighth
// text, the lookup of one value. An entry added to one needs its counterpart at the same position
// in the other.
constexpr std::array<const char*, 10> kSqlText{
    "BEGIN DEFERRED",
    "BEGIN IMMEDIATE",
    "COMMIT",
    "ROLLBACK",
    "CREATE TABLE IF NOT EXISTS kv(key BLOB PRIMARY KEY, value BLOB) WITHOUT ROWID",
    "SELECT key, value FROM kv WHERE key >= ?1 AND key < ?2 ORDER BY key",
    "SELECT key FROM kv ORDER BY key",
    "SELECT value FROM kv WHERE key = ?1",
    "INSERT OR REPLACE INTO kv(key, value) VALUES(?1, ?2)",
    "DELETE FROM kv WHERE key = ?1",
};

// A peer process (a second engine, an inspecting shell) may hold the write lock for a moment.
constexpr int kBusyTimeoutMs = 5000;

DbResult exec(sqlite3* connection, const char* sql) {
  const int code = sqlite3_exec(connection, sql, nullptr, nullptr, nullptr);
  if (code != SQLITE_OK) return tl::unexpected(sqlite_error_text(connection, code));
  return {};
}

// A null pointer would bind NULL instead of an empty BLOB.
int bind_blob(sqlite3_stmt* statement, int index, std::string_view bytes) {
  // SQLITE_STATIC means that SQLite keeps the pointer and makes no copy, so the caller's bytes
  // must stay alive and unchanged until the statement is done with them.
  return sqlite3_bind_blob64(statement, index, bytes.empty() ? "" : bytes.data(), bytes.size(), SQLITE_STATIC);
}

// Valid until the statement steps, resets or is finalised.
std::string_view column_bytes(sqlite3_stmt* statement, int column) {
  // The blob is fetched before its size, the order SQLite advises, since a conversion could change
  // the size. A zero-length blob comes back as a null pointer and so becomes an empty view.
  const void* data = sqlite3_column_blob(statement, column);
  const int size = sqlite3_column_bytes(statement, column);
  if (data == nullptr || size <= 0) return {};
  return std::string_view(static_cast<const char*>(data), static_cast<std::size_t>(size));
}

// Leaves a cached statement ready for its next use, also after an error; its bound views are dropped.
class StatementUse {
 public:
  explicit StatementUse(sqlite3_stmt* statement) : statement_(statement) {}
  StatementUse(const StatementUse&) = delete;
  StatementUse& operator=(const StatementUse&) = delete;
  ~StatementUse() {
    // The reset returns the last step's error once more; it is ignored because the method has
    // already reported it.
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
  }

 private:
  sqlite3_stmt* statement_;
};

// A path in the form of SQLite's URI file names: absolute, every byte but the unreserved ones and
// '/' percent-encoded, so '?', '#' and '%' in a folder's name stay part of the path.
std::string uri_path(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::path absolute = std::filesystem::absolute(path, ignored);
  if (absolute.empty()) absolute = path;
  std::string encoded;
  for (const char c : absolute.native()) {
    // Plain char may be signed, and std::isalnum is undefined for negative values other than EOF.
    // A folder "a b?" comes out as "a%20b%3F".
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) != 0 || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
      encoded.push_back(c);
    } else {
      encoded += fmt::format("%{:02X}", byte);
    }
  }
  return encoded;
}

}  // namespace

DbValue<std::unique_ptr<Database>> Database::open(const std::filesystem::path& file,
                                                  const std::filesystem::path& mode_source,
                                                  std::shared_ptr<StoreFaults> faults) {
  sqlite3* raw = nullptr;
  // NOMUTEX leaves out SQLite's own locking, so mutex_ must guard every use of the connection.
  // NOFOLLOW refuses a symbolic link, and URI is needed for the file name's modeof parameter to be
  // read.
  const int flags =
      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_URI;
  // "modeof": SQLite creates a missing database with the mode of that file, on its own descriptor.
  const std::string uri = fmt::format("file://{}?modeof={}", uri_path(file), uri_path(mode_source));
  const int code = sqlite3_open_v2(uri.c_str(), &raw, flags, nullptr);
  // SQLite usually hands out a connection even when opening fails. Taking ownership before the
  // check closes it on that path and lets the error text be read from it.
  SqliteConnection connection(raw);
  if (code != SQLITE_OK) return tl::unexpected(sqlite_error_text(connection.get(), code));
  sqlite3_extended_result_codes(connection.get(), 1);
  sqlite3_busy_timeout(connection.get(), kBusyTimeoutMs);
  sqlite3_db_config(connection.get(), SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  // Reading the schema makes SQLite check the header: a foreign or truncated file fails here.
  for (const char* sql : {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=FULL", "SELECT count(*) FROM sqlite_schema"}) {
    if (auto done = exec(connection.get(), sql); !done) return tl::unexpected(std::move(done.error()));
  }
  // The Key argument lets make_unique reach the public constructor while other code cannot name
  // the key's type.
  return std::make_unique<Database>(Key{}, std::move(connection), std::move(faults));
}

// The returned pointer stays owned by the cache. There is one statement per kind, so two uses of
// the same kind must not overlap.
sqlite3_stmt* Database::statement(Sql sql, std::string& error) {
  SqliteStatement& slot = statements_[sql];
  if (!slot) {
    sqlite3_stmt* raw = nullptr;
    const int code = sqlite3_prepare_v3(connection_.get(), kSqlText[sql], -1, SQLITE_PREPARE_PERSISTENT, &raw, nullptr);
    slot.reset(raw);
    if (code != SQLITE_OK) {
      error = sqlite_error_text(connection_.get(), code);
      // The slot stays empty after a failure, so the next call prepares the statement again.
      slot.reset();
      return nullptr;
    }
  }
  return slot.get();
}

DbResult Database::run(Sql sql) {
  std::string error;
  sqlite3_stmt* prepared = statement(sql, error);
  if (prepared == nullptr) return tl::unexpected(std::move(error));
  StatementUse use(prepared);
  const int code = sqlite3_step(prepared);
  // The error text is built before StatementUse resets the statement, so it still describes this
  // step.
  if (code != SQLITE_DONE && code != SQLITE_ROW) return tl::unexpected(sqlite_error_text(connection_.get(), code));
  return {};
}

// A returned text takes the place of a database error; without a fault source every step goes
// ahead.
std::optional<std::string> Database::injected(StoreStep step, std::string_view key) {
  if (!faults_) return std::nullopt;
  return faults_->before(step, key);
}

DbValue<Transaction> Database::begin(Sql sql, StoreStep step) {
  // The mutex is not recursive: a thread that still holds a transaction must not begin another.
  std::unique_lock lock(mutex_);
  if (auto fault = injected(step)) return tl::unexpected(std::move(*fault));
  if (auto begun = run(sql); !begun) return tl::unexpected(std::move(begun.error()));
  // Built only after BEGIN succeeded; on the earlier returns the local lock is simply released.
  return Transaction(*this, std::move(lock));
}

DbValue<Transaction> Database::begin_read() { return begin(BeginRead, StoreStep::BeginRead); }
DbValue<Transaction> Database::begin_write() { return begin(BeginWrite, StoreStep::BeginWrite); }

Transaction::~Transaction() {
  // A moved-from transaction has given its lock away, so only the final owner rolls back.
  if (!lock_.owns_lock()) return;
  // Autocommit is 0 while a transaction is open and 1 after a successful COMMIT or a rollback by
  // SQLite itself. A failed commit that left it open is thus undone here, still under the lock,
  // which is released only after this body.
  if (sqlite3_get_autocommit(database_->connection_.get()) == 0) (void)database_->run(Database::Rollback);
}

DbResult Transaction::create_table() {
  if (auto fault = database_->injected(StoreStep::OpenTable)) return tl::unexpected(std::move(*fault));
  // Not cached: the statement is needed once, and a cached one would outlive a schema it changed.
  return exec(database_->connection_.get(), kSqlText[Database::CreateTable]);
}

DbValue<KvTable> Transaction::open_table() {
  if (auto fault = database_->injected(StoreStep::OpenTable)) return tl::unexpected(std::move(*fault));
  return KvTable(*database_);
}

DbResult Transaction::commit() {
  if (auto fault = database_->injected(StoreStep::Commit)) return tl::unexpected(std::move(*fault));
  return database_->run(Database::Commit);
}

// Both bounds are bound without a copy, so the caller must keep their bytes alive as long as the
// cursor. Only one range scan can be open at a time, because all share one statement.
DbValue<KvCursor> KvTable::scan_range(std::string_view from, std::string_view until) {
  if (auto fault = database_->injected(StoreStep::Scan, from)) return tl::unexpected(std::move(*fault));
  std::string error;
  sqlite3_stmt* prepared = database_->statement(Database::ScanRange, error);
  if (prepared == nullptr) return tl::unexpected(std::move(error));
  // The cursor exists before the binding, so its destructor also cleans up when a bind fails.
  KvCursor cursor(*database_, prepared);
  int code = bind_blob(prepared, 1, from);
  if (code == SQLITE_OK) code = bind_blob(prepared, 2, until);
  if (code != SQLITE_OK) return tl::unexpected(sqlite_error_text(database_->connection_.get(), code));
  return cursor;
}

DbValue<KvCursor> KvTable::scan_keys() {
  if (auto fault = database_->injected(StoreStep::Scan)) return tl::unexpected(std::move(*fault));
  std::string error;
  sqlite3_stmt* prepared = database_->statement(Database::ScanKeys, error);
  if (prepared == nullptr) return tl::unexpected(std::move(error));
  return KvCursor(*database_, prepared);
}

DbValue<std::optional<std::string>> KvTable::get(std::string_view key) {
  if (auto fault = database_->injected(StoreStep::Get, key)) return tl::unexpected(std::move(*fault));
  std::string error;
  sqlite3_stmt* prepared = database_->statement(Database::Get, error);
  if (prepared == nullptr) return tl::unexpected(std::move(error));
  StatementUse use(prepared);
  int code = bind_blob(prepared, 1, key);
  if (code == SQLITE_OK) code = sqlite3_step(prepared);
  // An absent key gives an empty optional, a stored empty value an optional with an empty string.
  if (code == SQLITE_DONE) return std::optional<std::string>();
  if (code != SQLITE_ROW) return tl::unexpected(sqlite_error_text(database_->connection_.get(), code));
  // The copy is needed: leaving the method resets the statement, which ends the view's validity.
  return std::optional<std::string>(std::string(column_bytes(prepared, 0)));
}

DbResult KvTable::put(std::string_view key, std::string_view value) {
  if (auto fault = database_->injected(StoreStep::Put, key)) return tl::unexpected(std::move(*fault));
  std::string error;
  sqlite3_stmt* prepared = database_->statement(Database::Put, error);
  if (prepared == nullptr) return tl::unexpected(std::move(error));
  StatementUse use(prepared);
  int code = bind_blob(prepared, 1, key);
  if (code == SQLITE_OK) code = bind_blob(prepared, 2, value);
  // Each step runs only if the one before succeeded, so code keeps the first failure for the check
  // below.
  if (code == SQLITE_OK) code = sqlite3_step(prepared);
  if (code != SQLITE_DONE) return tl::unexpected(sqlite_error_text(database_->connection_.get(), code));
  return {};
}

DbResult KvTable::remove(std::string_view key) {
  if (auto fault = database_->injected(StoreStep::Remove, key)) return tl::unexpected(std::move(*fault));
  std::string error;
  sqlite3_stmt* prepared = database_->statement(Database::Remove, error);
  if (prepared == nullptr) return tl::unexpected(std::move(error));
  StatementUse use(prepared);
  int code = bind_blob(prepared, 1, key);
  if (code == SQLITE_OK) code = sqlite3_step(prepared);
  // A DELETE that matches no row also ends with SQLITE_DONE, which is why a missing key passes as
  // success.
  if (code != SQLITE_DONE) return tl::unexpected(sqlite_error_text(database_->connection_.get(), code));
  return {};
}

KvCursor::~KvCursor() {
  // The move constructor leaves null behind, so a moved-from cursor does not reset the scan its
  // successor is reading.
  if (statement_ == nullptr) return;
  sqlite3_reset(statement_);
  sqlite3_clear_bindings(statement_);
}

// Stepping overwrites the row that the previous item's views point into. Callers must stop at the
// first empty result, since another step after the end would start the scan over.
DbValue<std::optional<KvCursor::Item>> KvCursor::next() {
  if (auto fault = database_->injected(StoreStep::ReadItem)) return tl::unexpected(std::move(*fault));
  const int code = sqlite3_step(statement_);
  if (code == SQLITE_DONE) return std::optional<Item>();
  if (code != SQLITE_ROW) return tl::unexpected(sqlite_error_text(database_->connection_.get(), code));
  Item item{column_bytes(statement_, 0), {}};
  // A key scan selects a single column, so its items keep an empty value.
  if (sqlite3_column_count(statement_) > 1) item.value = column_bytes(statement_, 1);
  return std::optional<Item>(std::move(item));
}

}  // namespace corvane::orchestrator::store
