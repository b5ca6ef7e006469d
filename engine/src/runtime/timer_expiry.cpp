/*
 * Waits on a timer with the error returned as a value, and can turn an abort back into an
 * exception.
 */
#include "runtime/timer_expiry.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

namespace corvane::runtime {

boost::asio::awaitable<boost::system::error_code> timer_expiry(boost::asio::steady_timer& timer) {
  auto [error] = co_await timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
  co_return error;
}

// Success and errors other than operation_aborted return normally.
void rethrow_cancellation(const boost::system::error_code& error) {
  if (error == boost::asio::error::operation_aborted) throw boost::system::system_error(error);
}

}  // namespace corvane::runtime
