#pragma once
// The database file and its write-ahead log and shared-memory companions hold the user's overrides,
// credentials among them: only their owner may read them, whatever the process's umask.
//
// Their modes are given without the engine opening any of them: closing a descriptor of a file
// drops every POSIX lock the process holds on it, SQLite's included, and a connection that lost
// its locks is taken for gone by the next one, which then checkpoints and deletes the log that the
// engine goes on writing to. A new database copies the mode of the engine's lock file (0600) as
// SQLite creates it (Database::open), and SQLite gives the log and shared-memory files the mode of
// the database.

#include <filesystem>
#include <system_error>

namespace corvane::orchestrator::store {

// Narrows `database` and its present "-wal" and "-shm" companions to the owner's read and write
// bits at most (0644 becomes 0600, 0400 stays), by path. A missing file
// is no error; a directory fails with EISDIR, a symbolic link with ELOOP, anything else that is no
// regular file with EINVAL.
std::error_code narrow_database_files(const std::filesystem::path& database);

}  // namespace corvane::orchestrator::store
