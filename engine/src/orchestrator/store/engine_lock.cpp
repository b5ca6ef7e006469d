#include "orchestrator/store/engine_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "base/posix_io.hpp"
#include "orchestrator/store/store_error.hpp"
#include "base/path_text.hpp"

namespace corvane::orchestrator::store {

namespace {

constexpr mode_t kOwnerOnly = 0600;

// The decimal process id the file holds, or none.
std::optional<std::string> holder_in(int fd) {
  char buffer[32];
  const ssize_t got = ::pread(fd, buffer, sizeof buffer, 0);
  if (got <= 0) return std::nullopt;
  std::string text(buffer, static_cast<std::size_t>(got));
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  return text;
}

// The holder writes its id right after it got the lock: an engine that starts at the same moment
// gives it a little while.
std::string holder_of(int fd) {
  using namespace std::chrono_literals;
  for (int attempt = 0; attempt < 50; ++attempt) {
    if (auto pid = holder_in(fd)) return *pid;
    std::this_thread::sleep_for(10ms);
  }
  return "unknown";
}

bool write_all_at_start(int fd, const std::string& text) {
  if (::ftruncate(fd, 0) != 0) return false;
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t written = ::pwrite(fd, text.data() + done, text.size() - done, static_cast<off_t>(done));
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    done += static_cast<std::size_t>(written);
  }
  return true;
}

}  // namespace

Result<EngineLock> EngineLock::acquire(const std::filesystem::path& data_dir) {
  const auto failed = [](int error) {
    return fail(store_error("Failed to lock data directory", base::os_error_text(error)));
  };
  std::filesystem::path file = data_dir / engine_lock_file;
  // O_NONBLOCK: a FIFO put in the file's place must not hang the start.
  base::UniqueFd fd(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, kOwnerOnly));
  if (!fd) return failed(errno);
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0) return failed(errno);
  if (!S_ISREG(status.st_mode)) return failed(EINVAL);
  // The file is the engine's own, and the database copies its mode (see Database::open).
  if ((status.st_mode & 07777) != kOwnerOnly && ::fchmod(fd.get(), kOwnerOnly) != 0) return failed(errno);

  while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) {
      return fail(CorvaneError::state(
          fmt::format("Another engine is using {} (PID {})", base::path_text(data_dir), holder_of(fd.get()))));
    }
    return failed(errno);
  }
  // A full disk may refuse the id: the lock holds all the same, and a refused engine names no PID.
  (void)write_all_at_start(fd.get(), fmt::format("{}\n", ::getpid()));
  return EngineLock(std::move(file), std::move(fd));
}

EngineLock::~EngineLock() {
  if (!fd_) return;
  [[maybe_unused]] const int emptied = ::ftruncate(fd_.get(), 0);
}

}  // namespace corvane::orchestrator::store
