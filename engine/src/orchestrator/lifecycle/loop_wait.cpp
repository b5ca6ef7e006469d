#include "orchestrator/lifecycle/loop_wait.hpp"

#include <random>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "runtime/timer_expiry.hpp"

namespace corvane::orchestrator::lifecycle {

namespace {

bool coin() {
  thread_local std::minstd_rand generator{std::random_device{}()};
  return (generator() & 1U) != 0;
}

}  // namespace

boost::asio::awaitable<std::optional<runtime::TickSchedule::TimePoint>> next_tick_or_cancel(
    runtime::IntervalTimer& timer, runtime::CancellationToken token) {
  using namespace boost::asio::experimental::awaitable_operators;
  // Both waits settle when they lose, so that the loser of every round costs no throw; a winner
  // that settled as cancelled came first only because this task itself was cancelled.
  using runtime::IntervalTimer;
  if (coin()) {
    auto first = co_await (timer.tick_settled() || token.cancelled_settled());
    if (first.index() == 0) co_return IntervalTimer::due_or_rethrow(std::get<0>(first));
    runtime::rethrow_cancellation(std::get<1>(first));
    co_return std::nullopt;
  }
  auto first = co_await (token.cancelled_settled() || timer.tick_settled());
  if (first.index() == 1) co_return IntervalTimer::due_or_rethrow(std::get<1>(first));
  runtime::rethrow_cancellation(std::get<0>(first));
  co_return std::nullopt;
}

}  // namespace corvane::orchestrator::lifecycle
