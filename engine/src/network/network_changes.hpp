#pragma once
// Whether the kernel reported a change to this network namespace's links, addresses, routes or
// routing rules since the last question: what the LAN address is computed from. Not thread-safe.

#include "base/unique_fd.hpp"

namespace corvane::network {

class NetworkChanges {
 public:
  // Subscribes at once: a change from here on is reported.
  NetworkChanges();

  // Whether the subscription holds; without it every question is answered "changed".
  bool watching() const { return static_cast<bool>(socket_); }
  // True when anything was reported (or lost to an overflow) since the last call, and on the first.
  bool changed();

 private:
  base::UniqueFd socket_;
  bool first_ = true;
};

}  // namespace corvane::network
