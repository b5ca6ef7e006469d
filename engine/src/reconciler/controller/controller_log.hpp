#pragma once
// The log target of every event of the service controller.

#include <string_view>

namespace corvane::reconciler::controller {

inline constexpr std::string_view log_target = "corvane::reconciler::controller";

}  // namespace corvane::reconciler::controller
