#pragma once
// The wait at the top of a background loop: the loop's next tick or its token's cancellation.

#include <optional>

#include <boost/asio/awaitable.hpp>

#include "runtime/cancellation_token.hpp"
#include "runtime/interval_timer.hpp"

namespace corvane::orchestrator::lifecycle {

// The time the tick was due at, or none for the cancellation. The two are raced in a random order
// each time, so when both are ready either may be taken: an overdue burst of ticks cannot hold a
// stop off.
boost::asio::awaitable<std::optional<runtime::TickSchedule::TimePoint>> next_tick_or_cancel(
    runtime::IntervalTimer& timer, runtime::CancellationToken token);

}  // namespace corvane::orchestrator::lifecycle
