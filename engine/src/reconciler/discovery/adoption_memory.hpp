#pragma once
// Which instances the previous discovery pass adopted, so that a pass finding the same instance
// again says so at DEBUG and only a newly found (or replaced) instance is worth an INFO line.

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "reconciler/types/instance_marker.hpp"

namespace corvane::reconciler::discovery {

class AdoptionMemory {
 public:
  // The instance the record names: its process (pid and start) or its served content and port.
  struct Instance {
    std::uint32_t pid = 0;
    std::int64_t started_seconds = 0;
    std::uint32_t started_nanoseconds = 0;
    std::string content;
    std::uint16_t port = 0;

    friend bool operator==(const Instance&, const Instance&) = default;
  };
  using Adopted = std::map<std::string, Instance, std::less<>>;

  static Instance instance_of(const InstanceMarker& marker);

  // Whether the previous pass adopted this very instance under the name.
  bool adopted_before(std::string_view service_name, const InstanceMarker& marker) const;
  // What this pass adopted replaces what the previous one did.
  void remember(Adopted adopted);

 private:
  mutable std::mutex mutex_;
  Adopted adopted_;
};

}  // namespace corvane::reconciler::discovery
