#include "runtime/sleep_for.hpp"

#include <boost/asio/error.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/multiple_exceptions.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

namespace corvane::runtime {

boost::asio::awaitable<bool> sleep_for(std::chrono::nanoseconds duration, CancellationToken token) {
  using namespace boost::asio::experimental::awaitable_operators;
  if (token.is_cancelled()) co_return false;
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, duration);
  try {
    auto first = co_await (timer.async_wait(boost::asio::use_awaitable) || token.cancelled());
    co_return first.index() == 0;
  } catch (const boost::asio::multiple_exceptions&) {
    // Both waits failed: only a cancellation of the awaiting task does that.
  } catch (const boost::system::system_error& error) {
    if (error.code() != boost::asio::error::operation_aborted) throw;
  }
  co_return false;
}

}  // namespace corvane::runtime
