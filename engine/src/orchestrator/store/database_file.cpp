#include "orchestrator/store/database_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "utils/unique_fd.hpp"

namespace corvane::orchestrator::store {

namespace {

constexpr mode_t kOwnerOnly = 0600;

std::error_code last_error() { return {errno, std::system_category()}; }

// O_NONBLOCK: opening a FIFO put in the database's place must not hang the engine.
std::error_code restrict_file(const std::filesystem::path& file, int create_flag) {
  utils::UniqueFd fd(::open(file.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | create_flag, kOwnerOnly));
  if (!fd) return last_error();
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0) return last_error();
  if (!S_ISREG(status.st_mode)) return std::make_error_code(std::errc::invalid_argument);
  // The creating open's mode went through the umask, and an existing file keeps whatever it had.
  if ((status.st_mode & 07777) != kOwnerOnly && ::fchmod(fd.get(), kOwnerOnly) != 0) return last_error();
  return {};
}

}  // namespace

std::error_code restrict_database_files(const std::filesystem::path& database) {
  if (std::error_code error = restrict_file(database, O_CREAT)) return error;
  for (const char* suffix : {"-wal", "-shm"}) {
    std::filesystem::path companion = database;
    companion += suffix;
    std::error_code error = restrict_file(companion, 0);
    if (error && error != std::errc::no_such_file_or_directory) return error;
  }
  return {};
}

}  // namespace corvane::orchestrator::store
