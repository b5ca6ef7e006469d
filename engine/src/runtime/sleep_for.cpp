/*
 * Races a timer against the token's cancellation and reduces the winner to a bool.
 */
#include "runtime/sleep_for.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include "runtime/timer_expiry.hpp"

namespace corvane::runtime {

boost::asio::awaitable<bool> sleep_for(std::chrono::nanoseconds duration, CancellationToken token) {
  using namespace boost::asio::experimental::awaitable_operators;
  if (token.is_cancelled()) co_return false;
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, duration);
  // Neither wait throws: a cancelled awaiting task makes both complete with operation_aborted.
  auto first = co_await (timer_expiry(timer) || token.cancelled_settled());
  // Index 0 means the timer finished first; its error must be clear too, since an aborted wait can
  // also win and must give false.
  co_return first.index() == 0 && !std::get<0>(first);
}

}  // namespace corvane::runtime
