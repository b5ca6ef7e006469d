#pragma once
// A message dialog asked from a coroutine on the runtime: showing blocks until the user answers,
// so it runs on the blocking pool.

#include <boost/asio/awaitable.hpp>

#include "updater/message_dialog.hpp"
#include "runtime/blocking_pool.hpp"

namespace app_lib::updater {

// False without `show`, and for a dialog that cannot be shown: a failing host counts as No.
boost::asio::awaitable<bool> ask_dialog(corvane::runtime::BlockingPool& pool, const ShowDialog& show,
                                        const MessageDialog& dialog);

}  // namespace app_lib::updater
