#pragma once
// The log target of every event of the reconciler.

#include <string_view>

namespace corvane::reconciler::reconciler {

inline constexpr std::string_view log_target = "corvane::reconciler::reconciler";

}  // namespace corvane::reconciler::reconciler
