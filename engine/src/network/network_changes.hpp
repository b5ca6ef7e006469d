#pragma once
// Whether the kernel reported a change to this network namespace's links, addresses, routes or
// routing rules since the last question: what the LAN address is computed from. Not thread-safe.

#include "base/unique_fd.hpp"

namespace corvane::network {

class NetworkChanges {
 public:
  // Subscribes at once: a change from here on is reported.
  NetworkChanges();

  // True when anything was reported (or lost to an overflow) since the last call, on the first, and
  // always when the subscription could not be made.
  bool changed();

 private:
  base::UniqueFd socket_;
  bool first_ = true;
};

}  // namespace corvane::network
