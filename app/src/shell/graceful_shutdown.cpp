/*
 * Ends the shell in a fixed order: the engine is stopped and awaited, the API server is signalled,
 * then the process ends. Either of the first two steps is skipped when its argument is empty.
 */
#include "shell/graceful_shutdown.hpp"

#include <fmt/format.h>

#include "shell/console.hpp"

namespace app_lib {

boost::asio::awaitable<void> graceful_shutdown(std::string reason,
                                               std::shared_ptr<const corvane::orchestrator::core::Orchestrator> engine,
                                               std::optional<ApiShutdownSlot> api_shutdown, int exit_status) {
  print_line(fmt::format("Graceful shutdown initiated: {}", reason));
  if (engine) {
    print_line("Stopping embedded Corvane orchestrator...");
    const corvane::Result<void> stopped = co_await engine->stop();
    // A failed stop is only reported; the signal and the end of the process still follow.
    if (!stopped) print_error_line(fmt::format("Error stopping orchestrator: {}", stopped.error().to_string()));
    engine.reset();
  }
  if (api_shutdown) {
    if (std::optional<corvane::runtime::AsyncEvent> sender = api_shutdown->take()) {
      sender->set();
      print_line("API server shutdown signal sent");
    }
  }
  end_process(exit_status);
}

}  // namespace app_lib
