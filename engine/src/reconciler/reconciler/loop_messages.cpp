/*
 * Formats the loop's texts from the values passed in and keeps no state, so the calls need no
 * order or lock. Durations that arrive in nanoseconds go through whole_seconds first.
 */
#include "reconciler/reconciler/loop_messages.hpp"

#include <fmt/format.h>

namespace corvane::reconciler::reconciler::loop_messages {

// Rounds down: 1.9 s gives 1 and 999 ms gives 0. Zero and negative durations give 0, as a negative
// count cast to unsigned would turn into a huge number.
std::uint64_t whole_seconds(std::chrono::nanoseconds duration) {
  if (duration.count() <= 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(duration).count());
}

std::string started(const std::string& configured_interval) {
  return fmt::format("Reconciliation loop started with interval: {}", configured_interval);
}

std::string completed_with_failures(std::size_t failed, std::size_t total) {
  return fmt::format("Reconciliation completed with {} failures out of {} actions", failed, total);
}

// A result without an error text still yields a full sentence, ending in "unknown error".
std::string failed_result(const ReconcileResult& result) {
  return fmt::format("Service '{}' {} failed: {}", result.service_name, debug_text(result.action),
                     result.error ? *result.error : std::string("unknown error"));
}

std::string completed(std::size_t total) {
  return fmt::format("Reconciliation completed successfully with {} actions", total);
}

std::string cycle_failed(const std::string& error) { return fmt::format("Reconciliation cycle failed: {}", error); }

// A limit of 90.5 s is shown as 90s.
std::string cycle_timed_out(std::chrono::nanoseconds limit) {
  return fmt::format("CRITICAL: Entire reconciliation cycle TIMED OUT after {}s - possible system deadlock!",
                     whole_seconds(limit));
}

// The age is already in seconds and is printed as it comes; only the threshold is converted.
std::string hung(std::uint64_t age_seconds, std::chrono::nanoseconds threshold) {
  return fmt::format("Reconciliation loop appears HUNG (last heartbeat {} seconds ago, max allowed {}s)", age_seconds,
                     whole_seconds(threshold));
}

std::string task_panicked(const std::string& description) {
  return fmt::format("Reconciliation task panicked: {}", description);
}

}  // namespace corvane::reconciler::reconciler::loop_messages
