#pragma once
// The database file and its write-ahead log and shared-memory companions hold the user's overrides,
// credentials among them: only their owner may read them, whatever the process's umask.

#include <filesystem>
#include <system_error>

namespace corvane::orchestrator::store {

// Creates `database` with mode 0600 when it is missing, and narrows it and its present "-wal" and
// "-shm" companions to 0600. None of the three may be a symbolic link.
std::error_code restrict_database_files(const std::filesystem::path& database);

}  // namespace corvane::orchestrator::store
