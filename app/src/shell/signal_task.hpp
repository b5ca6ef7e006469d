#pragma once
// Ends the shell gracefully on SIGINT or SIGTERM. The handlers stay installed for the life of the
// process, so a second Ctrl+C during the shutdown is ignored instead of killing it half-way.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/signal_set.hpp>

#include "shell/state_slots.hpp"

namespace app_lib {

// `signals` (SIGINT and SIGTERM) must outlive the process's run; the task waits on it once.
boost::asio::awaitable<void> run_signal_task(boost::asio::signal_set& signals, EngineSlot engine,
                                             ApiShutdownSlot api_shutdown);

}  // namespace app_lib
