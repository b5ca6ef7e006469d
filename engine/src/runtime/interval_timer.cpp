/*
 * Sleeps until the schedule's next due time, then reports the firing back to the schedule. tick()
 * wraps tick_settled() and turns its empty result into an exception.
 */
#include "runtime/interval_timer.hpp"

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include "runtime/timer_expiry.hpp"

namespace corvane::runtime {

IntervalTimer::IntervalTimer(const boost::asio::any_io_executor& executor, std::chrono::nanoseconds period,
                             MissedTickPolicy policy)
    : timer_(executor), schedule_(std::chrono::steady_clock::now(), period, policy) {}

boost::asio::awaitable<TickSchedule::TimePoint> IntervalTimer::tick() {
  co_return due_or_rethrow(co_await tick_settled());
}

TickSchedule::TimePoint IntervalTimer::due_or_rethrow(const std::optional<TickSchedule::TimePoint>& due) {
  if (!due) throw boost::system::system_error(boost::asio::error::operation_aborted);
  return *due;
}

boost::asio::awaitable<std::optional<TickSchedule::TimePoint>> IntervalTimer::tick_settled() {
  const TickSchedule::TimePoint due = schedule_.next_due();
  // A tick that is already due skips the timer.
  if (std::chrono::steady_clock::now() < due) {
    timer_.expires_at(due);
    // Leaves before fired(), so an aborted wait is not recorded as a tick.
    if (co_await timer_expiry(timer_)) co_return std::nullopt;
  }
  // Reads the clock again, since waking may come after the due time.
  schedule_.fired(std::chrono::steady_clock::now());
  co_return due;
}

}  // namespace corvane::runtime
