#pragma once
// The log target of every event of the instance discovery.

#include <string_view>

namespace corvane::reconciler::discovery {

inline constexpr std::string_view log_target = "corvane::reconciler::discovery";

}  // namespace corvane::reconciler::discovery
