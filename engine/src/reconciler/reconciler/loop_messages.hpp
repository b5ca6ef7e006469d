#pragma once
// The texts of the reconcile loop's records that carry values.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "reconciler/types/reconcile_result.hpp"

namespace corvane::reconciler::reconciler::loop_messages {

// Whole seconds, as the loop's records show durations.
std::uint64_t whole_seconds(std::chrono::nanoseconds duration);

std::string started(const std::string& configured_interval);
std::string completed_with_failures(std::size_t failed, std::size_t total);
std::string failed_result(const ReconcileResult& result);
std::string completed(std::size_t total);
std::string cycle_failed(const std::string& error);
std::string cycle_timed_out(std::chrono::nanoseconds limit);
// `age_seconds` is the largest value when the heartbeat lies in the future.
std::string hung(std::uint64_t age_seconds, std::chrono::nanoseconds threshold);
std::string task_panicked(const std::string& description);

}  // namespace corvane::reconciler::reconciler::loop_messages
