#pragma once
// The current errno as an error code, for the store's file work.

#include "base/posix_io.hpp"

namespace corvane::reconciler {

using base::last_os_error;

}  // namespace corvane::reconciler
