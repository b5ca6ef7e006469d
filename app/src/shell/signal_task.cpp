/*
 * Waits for one signal, names it on the console and hands over to the graceful shutdown.
 */
#include "shell/signal_task.hpp"

#include <signal.h>

#include <boost/asio/use_awaitable.hpp>

#include "shell/console.hpp"
#include "shell/graceful_shutdown.hpp"

namespace app_lib {

boost::asio::awaitable<void> run_signal_task(boost::asio::signal_set& signals, EngineSlot engine,
                                             ApiShutdownSlot api_shutdown) {
  const int signal = co_await signals.async_wait(boost::asio::use_awaitable);
  print_line(signal == SIGINT ? "Received Ctrl+C signal" : "Received terminate signal");
  // The slot is read only now, so an engine stored after this task began is found.
  co_await graceful_shutdown("system signal", engine.copy(), api_shutdown);
}

}  // namespace app_lib
