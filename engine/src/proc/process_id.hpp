#pragma once
// Which process ids the engine may probe or signal at all.

#include <sys/types.h>

#include <cstdint>
#include <optional>

namespace corvane::proc {

// 2 to 2^31 - 1. Negated, 0 and 1 would address the engine's own group and every process it may
// signal, and a larger id has no negative counterpart.
std::optional<pid_t> signallable_pid(std::uint64_t id);

// The engine's own process, or the id of its own process group: signalling either would hit the engine.
bool is_engine_process(pid_t pid);

}  // namespace corvane::proc
