#pragma once
// The current errno as an error code, for the store's file work.

#include <cerrno>
#include <system_error>

namespace corvane::reconciler {

inline std::error_code last_os_error() { return {errno, std::system_category()}; }

}  // namespace corvane::reconciler
