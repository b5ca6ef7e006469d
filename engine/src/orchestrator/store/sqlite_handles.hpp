#pragma once
// Owners of the SQLite handles: a connection is closed and a statement finalised with its owner.

#include <sqlite3.h>

#include <memory>
#include <string>

namespace corvane::orchestrator::store {

struct CloseConnection {
  void operator()(sqlite3* connection) const noexcept { sqlite3_close_v2(connection); }
};
struct FinalizeStatement {
  void operator()(sqlite3_stmt* statement) const noexcept { sqlite3_finalize(statement); }
};

using SqliteConnection = std::unique_ptr<sqlite3, CloseConnection>;
using SqliteStatement = std::unique_ptr<sqlite3_stmt, FinalizeStatement>;

// The connection's text for its last error, or the generic text of `code` without a connection.
std::string sqlite_error_text(sqlite3* connection, int code);

}  // namespace corvane::orchestrator::store
