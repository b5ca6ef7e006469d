#pragma once
// The operating-system and architecture words of the build, used to pick service variants.

#include <string>

namespace corvane::base {

struct Platform {
  std::string os;
  std::string arch;

  // The words this engine was built for; fixed at build time, nothing is probed.
  static Platform detect();
  // "<os>-<arch>", the full variant key.
  std::string as_string() const { return os + "-" + arch; }

  friend bool operator==(const Platform&, const Platform&) = default;
};

}  // namespace corvane::base
