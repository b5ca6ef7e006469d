#include "runtime/tick_schedule.hpp"

#include <algorithm>
#include <limits>

namespace corvane::runtime {

namespace {

using Rep = std::chrono::nanoseconds::rep;

// `from` plus `steps` periods, or the clock's largest time when that does not fit.
TickSchedule::TimePoint advance(TickSchedule::TimePoint from, std::chrono::nanoseconds period, Rep steps) {
  const Rep since_epoch = std::chrono::duration_cast<std::chrono::nanoseconds>(from.time_since_epoch()).count();
  Rep offset = 0;
  Rep sum = 0;
  if (__builtin_mul_overflow(period.count(), steps, &offset) || __builtin_add_overflow(since_epoch, offset, &sum)) {
    return TickSchedule::TimePoint::max();
  }
  return TickSchedule::TimePoint(std::chrono::duration_cast<TickSchedule::TimePoint::duration>(
      std::chrono::nanoseconds(sum)));
}

}  // namespace

TickSchedule::TickSchedule(TimePoint first, std::chrono::nanoseconds period, MissedTickPolicy policy)
    : next_(first), period_(std::max(period, std::chrono::nanoseconds(1))), policy_(policy) {}

void TickSchedule::fired(TimePoint now) {
  const TimePoint due = next_;
  if (policy_ == MissedTickPolicy::Burst || now < due) {
    next_ = advance(due, period_, 1);
    return;
  }
  // The first grid point strictly after now: one tick for the overdue one, none for those missed.
  const Rep late = std::chrono::duration_cast<std::chrono::nanoseconds>(now - due).count();
  next_ = advance(due, period_, late / period_.count() + 1);
}

}  // namespace corvane::runtime
