#pragma once
// The fixed amounts of the reconcile loop, the cycle and the service operations. The defaults are
// the engine's; tests shrink them so that a cycle or a time-out takes milliseconds.

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace corvane::reconciler::config {

struct ReconcilerLimits {
  // A whole cycle may take this many intervals before the loop abandons it.
  std::uint32_t cycle_limit_factor = 2;
  // The loop counts as hung once its heartbeat is older than this many intervals.
  std::uint32_t hung_factor = 3;
  // Tasks alive at once per stage of a cycle, and stops at once when every service is stopped.
  std::size_t max_in_flight = 10;
  // Time one service's reconciliation may take once it holds its permit.
  std::chrono::nanoseconds service_timeout = std::chrono::seconds(30);
  // How long stopping the reconciler waits for its loop task.
  std::chrono::nanoseconds loop_stop_wait = std::chrono::seconds(10);
  // Lines per log file a log listing returns when the caller names no count.
  std::size_t default_log_lines = 100;
  // Used where the configured interval or shutdown time-out does not parse (or, for the status, is
  // too large to add).
  std::chrono::nanoseconds fallback_interval = std::chrono::seconds(5);
  std::chrono::nanoseconds fallback_forced_shutdown = std::chrono::seconds(30);
  // A restart policy's delays when its texts do not parse.
  std::chrono::nanoseconds fallback_restart_delay = std::chrono::seconds(15);
  std::chrono::nanoseconds fallback_restart_max_delay = std::chrono::minutes(5);
};

}  // namespace corvane::reconciler::config
