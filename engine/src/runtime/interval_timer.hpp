#pragma once
// A periodic timer for the engine's background loops: the first tick is due at once, the next ones
// on the grid of whole periods counted from it. What happens to ticks missed while the loop was
// busy is the policy's choice (see MissedTickPolicy).

#include <chrono>
#include <optional>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

#include "runtime/tick_schedule.hpp"

namespace corvane::runtime {

class IntervalTimer {
 public:
  // `period` must be greater than zero; a smaller one counts as one nanosecond.
  IntervalTimer(const boost::asio::any_io_executor& executor, std::chrono::nanoseconds period,
                MissedTickPolicy policy = MissedTickPolicy::Burst);

  void set_missed_tick_policy(MissedTickPolicy policy) { schedule_.set_policy(policy); }
  std::chrono::nanoseconds period() const { return schedule_.period(); }

  // Completes when the next tick is due, at once when it is overdue, and gives the time it was due
  // at. A cancelled wait throws operation_aborted and leaves the tick pending.
  boost::asio::awaitable<TickSchedule::TimePoint> tick();
  // As tick(), but a cancelled wait completes empty instead of throwing: the tick is raced against
  // other waits, and its loss is no error.
  boost::asio::awaitable<std::optional<TickSchedule::TimePoint>> tick_settled();

  // For tick_settled() as the winner of a race: empty, it came first only because the awaiting
  // task was cancelled, which then ends as an Asio operation would make it end.
  static TickSchedule::TimePoint due_or_rethrow(const std::optional<TickSchedule::TimePoint>& due);

 private:
  boost::asio::steady_timer timer_;
  TickSchedule schedule_;
};

}  // namespace corvane::runtime
