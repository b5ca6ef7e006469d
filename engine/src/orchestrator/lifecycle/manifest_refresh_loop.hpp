#pragma once
// The background task that loads the applied manifest again from its source once per interval,
// backing off exponentially while attempts fail.

#include <chrono>
#include <cstdint>
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "orchestrator/core/orchestrator.hpp"
#include "runtime/cancellation_token.hpp"

namespace corvane::orchestrator::lifecycle {

inline constexpr std::chrono::seconds max_refresh_backoff{3600};

// interval · 2^failures, capped at max_refresh_backoff; a product too large to represent counts as
// above the cap.
std::chrono::nanoseconds refresh_backoff(std::chrono::nanoseconds interval, std::uint32_t failures);

// First attempt one interval after it begins; ends when `token` is cancelled.
boost::asio::awaitable<void> manifest_refresh_loop(std::chrono::nanoseconds interval,
                                                   runtime::CancellationToken token,
                                                   std::shared_ptr<const core::Orchestrator> engine);

}  // namespace corvane::orchestrator::lifecycle
