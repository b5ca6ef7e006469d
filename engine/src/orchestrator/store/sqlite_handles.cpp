/*
 * Prefers the connection's own message, and falls back to the code's generic text when it records
 * no error.
 */
#include "orchestrator/store/sqlite_handles.hpp"

namespace corvane::orchestrator::store {

std::string sqlite_error_text(sqlite3* connection, int code) {
  if (connection != nullptr && sqlite3_errcode(connection) != SQLITE_OK) return sqlite3_errmsg(connection);
  return sqlite3_errstr(code);
}

}  // namespace corvane::orchestrator::store
