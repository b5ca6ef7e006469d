#pragma once
// Semantic versions (major.minor.patch, optional pre-release and build) and their precedence.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace app_lib::updater {

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;  // dot-separated identifiers; empty for a release
  // Build metadata is read but has no part in precedence.

  // Strict: no leading "v", no leading zeros in numbers, identifiers of [0-9A-Za-z-].
  static std::optional<SemanticVersion> parse(std::string_view text);
};

// Precedence as semver 2.0.0 defines it: a pre-release sorts before its release.
std::strong_ordering compare(const SemanticVersion& a, const SemanticVersion& b);

}  // namespace app_lib::updater
