#pragma once
// One engine per data folder. The engine holds an exclusive flock on "<data>/engine.lock"
// for as long as its store is open, with its process id in the file for the refusal's message.
//
// The kernel drops the lock when the last descriptor of the holder's open file goes, at the
// holder's death too: a dead engine's lock never blocks a start, whatever PID the file still
// names. The descriptor is close-on-exec, so no service or relay started by the engine inherits
// the lock. The file is never removed: an engine that opened it just before it was unlinked would
// lock the old file while the next one locks a new file of the same name.

#include <filesystem>
#include <string_view>

#include "error/result.hpp"
#include "base/unique_fd.hpp"

namespace corvane::orchestrator::store {

inline constexpr std::string_view engine_lock_file = "engine.lock";

class EngineLock {
 public:
  // Takes the lock of `data_dir`, which must exist, creating the file (mode 0600) when missing,
  // and writes this process's id into it. Held by another open file, in this process or another,
  // it fails with the state error "Another engine is using {data_dir} (PID {pid})"; any other
  // failure is the state error "Failed to lock data directory: {os error}".
  static Result<EngineLock> acquire(const std::filesystem::path& data_dir);

  EngineLock(EngineLock&&) noexcept = default;
  EngineLock& operator=(EngineLock&&) noexcept = default;
  // Empties the file, then lets the lock go.
  ~EngineLock();

  const std::filesystem::path& file() const { return file_; }

 private:
  EngineLock(std::filesystem::path file, base::UniqueFd fd) : file_(std::move(file)), fd_(std::move(fd)) {}

  std::filesystem::path file_;
  base::UniqueFd fd_;
};

}  // namespace corvane::orchestrator::store
