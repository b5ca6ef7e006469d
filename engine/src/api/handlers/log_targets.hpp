#pragma once
// The log target of the API's handlers.

#include <string_view>

namespace corvane::api::handlers {

inline constexpr std::string_view handlers_log_target = "corvane::api::handlers";

}  // namespace corvane::api::handlers
