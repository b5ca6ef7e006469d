#pragma once
// The waits and the probes of a service stop. The defaults are the engine's; tests shorten the
// waits and may put a fixture tree or a fake signal sender in place.

#include <chrono>
#include <filesystem>

#include "reconciler/controller/process_termination.hpp"

namespace corvane::reconciler::controller {

struct StopSettings {
  TerminationSettings termination;
  std::chrono::nanoseconds port_poll_interval = std::chrono::milliseconds(100);
  // How long a stopped service's port may take to be released, whatever the service's timeout.
  std::chrono::nanoseconds port_release_timeout = std::chrono::seconds(5);
  // How long a static server's task is awaited after its shutdown signal.
  std::chrono::nanoseconds static_shutdown_timeout = std::chrono::seconds(5);
  std::filesystem::path proc_root = "/proc";
};

}  // namespace corvane::reconciler::controller
