/*
 * Checks process ids against the range that can be signalled and against the engine's own ids.
 */
#include "proc/process_id.hpp"

#include <unistd.h>

#include <limits>

namespace corvane::proc {

std::optional<pid_t> signallable_pid(std::uint64_t id) {
  // Compared before narrowing, which could otherwise turn 4294967298 into 2.
  if (id < 2 || id > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) return std::nullopt;
  return static_cast<pid_t>(id);
}

bool is_engine_process(pid_t pid) { return pid == ::getpid() || pid == ::getpgrp(); }

}  // namespace corvane::proc
