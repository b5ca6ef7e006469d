#pragma once
// When the ticks of a periodic timer fall due, kept apart from any waiting so the arithmetic can be
// checked with made-up times. Ticks lie on a grid: the first tick plus whole periods.

#include <chrono>
#include <cstdint>

namespace corvane::runtime {

enum class MissedTickPolicy : std::uint8_t {
  // Every tick that was missed fires, one after another, until the timer has caught up.
  Burst,
  // The overdue tick fires at once; the others missed meanwhile are dropped and the next one falls
  // on the grid point after now.
  Skip,
};

class TickSchedule {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  // A period below one nanosecond counts as one: a timer with no period would never wait.
  TickSchedule(TimePoint first, std::chrono::nanoseconds period, MissedTickPolicy policy);

  TimePoint next_due() const { return next_; }
  std::chrono::nanoseconds period() const { return period_; }
  MissedTickPolicy policy() const { return policy_; }
  void set_policy(MissedTickPolicy policy) { policy_ = policy; }

  // The tick due at next_due() fired at `now` (not before it); moves to the tick after it. A grid
  // point beyond what the clock can hold saturates at its largest time.
  void fired(TimePoint now);

 private:
  TimePoint next_;
  std::chrono::nanoseconds period_;
  MissedTickPolicy policy_;
};

}  // namespace corvane::runtime
