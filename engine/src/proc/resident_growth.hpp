#pragma once
// When to give memory back, from the process's resident size read now and then: once it has grown
// by a margin over the least it was since memory was last given back. The first reading asks for a
// release too, as start-up is the largest burst there is. At rest the size stays put and nothing is
// done; after a burst (a manifest put in force, services started or stopped, downloads) it is.

#include <cstddef>
#include <optional>

namespace corvane::proc {

class ResidentGrowth {
 public:
  explicit ResidentGrowth(std::size_t margin_bytes) : margin_(margin_bytes) {}

  // True when memory should be given back now; the reading after it starts the new floor.
  bool release_due(std::size_t resident_bytes);

 private:
  std::size_t margin_;
  bool started_ = false;
  std::optional<std::size_t> floor_;
};

// The resident size of this process (/proc/self/statm), absent when it cannot be read.
std::optional<std::size_t> own_resident_bytes();

}  // namespace corvane::proc
