#include "runtime/interval_timer.hpp"

#include <boost/asio/use_awaitable.hpp>

namespace corvane::runtime {

IntervalTimer::IntervalTimer(const boost::asio::any_io_executor& executor, std::chrono::nanoseconds period,
                             MissedTickPolicy policy)
    : timer_(executor), schedule_(std::chrono::steady_clock::now(), period, policy) {}

boost::asio::awaitable<TickSchedule::TimePoint> IntervalTimer::tick() {
  const TickSchedule::TimePoint due = schedule_.next_due();
  if (std::chrono::steady_clock::now() < due) {
    timer_.expires_at(due);
    co_await timer_.async_wait(boost::asio::use_awaitable);
  }
  schedule_.fired(std::chrono::steady_clock::now());
  co_return due;
}

}  // namespace corvane::runtime
