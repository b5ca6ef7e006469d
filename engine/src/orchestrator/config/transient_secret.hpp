#pragma once
// The secret that one engine object hands to manifest templates: drawn once, kept only in memory.

#include <string>

namespace corvane::orchestrator::config {

// A random version-4 UUID in lower-case hyphenated form (36 characters).
std::string generate_transient_secret();

}  // namespace corvane::orchestrator::config
