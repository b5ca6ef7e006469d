#pragma once
// The log target of every health-check event.

#include <string_view>

namespace corvane::reconciler::health {

inline constexpr std::string_view log_target = "corvane::reconciler::health";

}  // namespace corvane::reconciler::health
