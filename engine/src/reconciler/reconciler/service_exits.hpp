#pragma once
// The restart bookkeeping of services whose binary instance ended on its own (no stop by the engine
// or a user), kept per service name beyond the instance record the cycle removed: how it ended, the
// definition it ran, and the restart record its next instance carries. Entries go when a user
// starts the service, when its definition changes, and when the loop starts. Safe from any thread.

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "reconciler/types/restart_info.hpp"

namespace corvane::reconciler::reconciler {

struct ServiceExit {
  // The runtime hash of the definition the ended instance ran.
  std::string runtime_hash;
  // "exited with status 3", "killed by signal 9", "exited".
  std::string exit;
  // The restart record of the ended instance, advanced by every restart the policy allowed since.
  RestartInfo restart;

  friend bool operator==(const ServiceExit&, const ServiceExit&) = default;
};

class ServiceExits {
 public:
  // The instance of `service_name` ended as `exit` describes.
  void ended(const std::string& service_name, ServiceExit exit);
  std::optional<ServiceExit> find(const std::string& service_name) const;
  // A restart the policy allowed is about to start a new instance with `restart`.
  void restarting(const std::string& service_name, const RestartInfo& restart);
  // The new instance runs; its record carries the bookkeeping from here on.
  void restarted(const std::string& service_name);
  void forget(const std::string& service_name);
  void clear();

 private:
  mutable std::mutex mutex_;
  std::map<std::string, ServiceExit, std::less<>> exits_;
};

}  // namespace corvane::reconciler::reconciler
