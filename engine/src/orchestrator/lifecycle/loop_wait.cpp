#include "orchestrator/lifecycle/loop_wait.hpp"

#include <random>

#include <boost/asio/experimental/awaitable_operators.hpp>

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
  std::optional<runtime::TickSchedule::TimePoint> due;
  auto tick = timer.tick();
  auto cancelled = token.cancelled();
  if (coin()) {
    auto first = co_await (std::move(tick) || std::move(cancelled));
    if (first.index() == 0) due = std::get<0>(first);
    co_return due;
  }
  auto first = co_await (std::move(cancelled) || std::move(tick));
  if (first.index() == 1) due = std::get<1>(first);
  co_return due;
}

}  // namespace corvane::orchestrator::lifecycle
