#pragma once
// The log target of every event of the instance store.

#include <string_view>

namespace corvane::reconciler {

inline constexpr std::string_view store_log_target = "corvane::reconciler::store";

}  // namespace corvane::reconciler
