#pragma once
// Raises the process's soft descriptor limit towards its hard one, at the engine's start, before
// anything opens a file (client connections count against a budget taken from this limit,
// see http/connection_budget.hpp). Capped: children inherit the soft limit, and some programs
// walk or allocate for every descriptor up to it.

#include <cstddef>

namespace corvane::runtime {

inline constexpr std::size_t kDescriptorLimitCap = 65536;

// The soft limit afterwards; unchanged when it already reaches the cap or the hard limit.
std::size_t raise_descriptor_limit(std::size_t cap = kDescriptorLimitCap) noexcept;

}  // namespace corvane::runtime
