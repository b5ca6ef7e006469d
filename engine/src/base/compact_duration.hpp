#pragma once
// A duration as log and error texts show it: one number with the largest unit that keeps its whole
// part at least 1, the decimals it needs and no trailing zeros ("5s", "1.5s", "250ms", "0ns").

#include <chrono>
#include <string>

namespace corvane::base {

// A negative duration is written as zero.
std::string compact_duration(std::chrono::nanoseconds duration);

}  // namespace corvane::base
