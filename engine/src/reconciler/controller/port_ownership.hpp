#pragma once
// Which process holds a service's port, and the wait until nobody does: the proof a stop needs
// before it removes a service's record.

#include <chrono>
#include <cstdint>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "error/result.hpp"
#include "proc/process_table.hpp"

namespace corvane::reconciler::controller {

// The first process that holds a socket on the port (any protocol, family, address or state), or
// none; a Process error when the socket tables cannot be read.
Result<std::optional<std::uint32_t>> check_port_ownership(const proc::ProcessTable& processes,
                                                          std::uint16_t port);

// Checks at once, then every `poll_interval`, until a check finds the port free; a Timeout error
// once a check after `timeout` still finds it held or cannot tell.
boost::asio::awaitable<Result<void>> wait_for_port_release(proc::ProcessTable processes, std::uint16_t port,
                                                           std::chrono::nanoseconds timeout,
                                                           std::chrono::nanoseconds poll_interval);

}  // namespace corvane::reconciler::controller
