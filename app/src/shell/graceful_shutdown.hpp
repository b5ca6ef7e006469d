#pragma once
// The orderly end of the shell: stops the embedded engine (its services with it), tells the API
// server to shut down, and ends the process.

#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "orchestrator/core/orchestrator.hpp"
#include "shell/state_slots.hpp"

namespace app_lib {

// Never returns. `exit_status` is 0 except on the start-up failure roads. When two shutdowns
// overlap, the API signal is sent once (the first takes it out of its slot).
boost::asio::awaitable<void> graceful_shutdown(std::string reason,
                                               std::shared_ptr<const corvane::orchestrator::core::Orchestrator> engine,
                                               std::optional<ApiShutdownSlot> api_shutdown, int exit_status = 0);

}  // namespace app_lib
