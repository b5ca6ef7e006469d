/*
 * Lifts the soft RLIMIT_NOFILE, leaves the hard one alone and returns the resulting value.
 */
#include "runtime/descriptor_limit.hpp"

#include <sys/resource.h>

#include <algorithm>

namespace corvane::runtime {

std::size_t raise_descriptor_limit(std::size_t cap) noexcept {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
  // With a cap of 65536, a hard limit of 4096 gives 4096 and one of 1048576 gives 65536.
  const rlim_t wanted = limit.rlim_max == RLIM_INFINITY ? static_cast<rlim_t>(cap)
                                                        : std::min(limit.rlim_max, static_cast<rlim_t>(cap));
  if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < wanted) {
    rlimit raised = limit;
    raised.rlim_cur = wanted;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  return limit.rlim_cur == RLIM_INFINITY ? cap : static_cast<std::size_t>(limit.rlim_cur);
}

}  // namespace corvane::runtime
