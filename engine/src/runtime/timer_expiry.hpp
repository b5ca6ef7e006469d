#pragma once
// A timer's wait for racing against an operation with the awaitable operators: the loser of a race
// is cancelled, and a wait that threw operation_aborted each time would cost a throw and a catch
// for every operation that finished in time.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/system/error_code.hpp>

namespace corvane::runtime {

// Completes when the timer expires, with no error, or when the wait is cancelled, with
// operation_aborted; never throws.
boost::asio::awaitable<boost::system::error_code> timer_expiry(boost::asio::steady_timer& timer);

// For the winner of a race: a wait that completed with operation_aborted came first only because
// the awaiting task was cancelled, and the task ends as an Asio operation would make it end.
void rethrow_cancellation(const boost::system::error_code& error);

}  // namespace corvane::runtime
