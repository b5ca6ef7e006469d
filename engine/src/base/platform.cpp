/*
 * Names the one target this code compiles for; another target stops the build.
 */
#include "base/platform.hpp"

namespace corvane::base {

#if !defined(__linux__) || !defined(__x86_64__)
#error "Corvane is built for Linux on x86-64 only"
#endif

Platform Platform::detect() { return Platform{"linux", "amd64"}; }

}  // namespace corvane::base
