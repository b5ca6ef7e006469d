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

boost::asio::awaitable<bool> next_tick_or_cancel(runtime::IntervalTimer& timer,
                                                 runtime::CancellationToken token) {
  using namespace boost::asio::experimental::awaitable_operators;
  auto tick = timer.tick();
  auto cancelled = token.cancelled();
  if (coin()) {
    auto first = co_await (std::move(tick) || std::move(cancelled));
    co_return first.index() == 0;
  }
  auto first = co_await (std::move(cancelled) || std::move(tick));
  co_return first.index() == 1;
}

}  // namespace corvane::orchestrator::lifecycle
