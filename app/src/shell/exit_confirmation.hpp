#pragma once
// Asks before the window closes; Yes ends the shell gracefully, anything else keeps it open.

#include <boost/asio/awaitable.hpp>

#include "shell/app_handle.hpp"
#include "shell/state_slots.hpp"
#include "runtime/blocking_pool.hpp"

namespace app_lib {

boost::asio::awaitable<void> run_exit_confirmation(const AppHandle& app, corvane::runtime::BlockingPool& pool,
                                                   StateSlots slots);

}  // namespace app_lib
