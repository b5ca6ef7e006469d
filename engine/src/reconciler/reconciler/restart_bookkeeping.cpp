/*
 * Derives the next restart record from the previous one, with a delay that doubles per restart up
 * to a maximum.
 */
#include "reconciler/reconciler/restart_bookkeeping.hpp"

#include <algorithm>
#include <chrono>
#include <limits>

#include "base/duration.hpp"

namespace corvane::reconciler::reconciler {

namespace {

std::chrono::nanoseconds parsed_or(const std::string& text, std::chrono::nanoseconds fallback) {
  auto parsed = base::parse_duration(text);
  return parsed ? *parsed : fallback;
}

// delay * 2^exponent, capped at `cap`; any overflow on the way is the cap.
std::chrono::nanoseconds backoff(std::chrono::nanoseconds delay, std::uint32_t exponent, std::chrono::nanoseconds cap) {
  if (delay >= cap) return cap;
  std::int64_t value = delay.count();
  for (std::uint32_t step = 0; step < exponent; ++step) {
    // Tested before doubling, so the product never exceeds the cap and cannot overflow. With a 1 s
    // delay and a 60 s cap, exponent 3 gives 8 s; exponent 10 reaches 32 s, which is above 30 s,
    // and returns 60 s.
    if (value > cap.count() / 2) return cap;
    value *= 2;
  }
  return std::min(std::chrono::nanoseconds(value), cap);
}

}  // namespace

RestartInfo advance_restart_record(const RestartInfo& previous, const manifest::RestartConfig& config,
                                   base::UtcTime now, const config::ReconcilerLimits& limits) {
  const std::chrono::nanoseconds delay = parsed_or(config.delay, limits.fallback_restart_delay);
  const std::chrono::nanoseconds max_delay = parsed_or(config.max_delay, limits.fallback_restart_max_delay);

  RestartInfo next;
  // Stays at the maximum instead of wrapping to 0, which would shrink the delay again.
  next.count = previous.count == std::numeric_limits<std::uint32_t>::max() ? previous.count : previous.count + 1;
  next.last_restart = now;
  // Uses the count before this restart, so the first one gets the plain delay.
  next.next_eligible = now.plus(backoff(delay, previous.count, max_delay));
  next.consecutive_failures = previous.consecutive_failures;
  return next;
}

}  // namespace corvane::reconciler::reconciler
