#pragma once
// The pause between two rounds of a loop: true when the time passed, false when the loop should stop.

#include <chrono>

#include <boost/asio/awaitable.hpp>

#include "runtime/cancellation_token.hpp"

namespace corvane::runtime {

// False as soon as `token` is cancelled, or the awaiting task is cancelled, instead of throwing:
// a loop written as `while (co_await sleep_for(interval, token))` then simply ends.
boost::asio::awaitable<bool> sleep_for(std::chrono::nanoseconds duration, CancellationToken token);

}  // namespace corvane::runtime
