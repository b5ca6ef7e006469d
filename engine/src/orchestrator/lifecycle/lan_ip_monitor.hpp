#pragma once
// The background task that looks up the LAN address once per period and, when it changed,
// processes the newest stored manifest again so that its rendered values follow the address.

#include <chrono>
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "orchestrator/core/orchestrator.hpp"
#include "runtime/cancellation_token.hpp"

namespace corvane::orchestrator::lifecycle {

// One check: the address is remembered before the manifest is processed, so a failed processing
// is repeated only at the next change.
boost::asio::awaitable<void> check_lan_ip(std::shared_ptr<const core::Orchestrator> engine);

// First check one period after it begins; ends when `token` is cancelled.
boost::asio::awaitable<void> lan_ip_monitor(std::chrono::nanoseconds period, runtime::CancellationToken token,
                                            std::shared_ptr<const core::Orchestrator> engine);

}  // namespace corvane::orchestrator::lifecycle
