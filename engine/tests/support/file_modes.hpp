#pragma once
// Permission bits of files, and a umask that holds for one test.

#include <sys/stat.h>

#include <filesystem>

namespace corvane::testing {

// The entry's own permission bits (a link's, not its target's); 0 when there is no entry.
inline unsigned mode_of(const std::filesystem::path& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

// Sets the process's umask, and restores the one before when the test ends.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : previous_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(previous_); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t previous_;
};

}  // namespace corvane::testing
