/*
 * Asks a yes/no question and, only on Yes, runs the graceful shutdown, which ends the process. The
 * wait for the answer goes to the blocking pool, so the coroutine is suspended meanwhile instead
 * of holding its thread.
 */
#include "shell/exit_confirmation.hpp"

#include <future>
#include <memory>

#include "shell/graceful_shutdown.hpp"
#include "runtime/run_blocking.hpp"

namespace app_lib {

boost::asio::awaitable<void> run_exit_confirmation(const AppHandle& app, corvane::runtime::BlockingPool& pool,
                                                   StateSlots slots) {
  DialogRequest question{DialogKind::Warning, DialogButtons::YesNo, "Confirm Exit",
                         "Are you sure you want to close Corvane? This will stop all running services."};
  // A std::future cannot be copied, so the closure shares it by pointer and stays copyable itself.
  auto answer = std::make_shared<std::future<DialogAnswer>>(app.ask(std::move(question)));
  auto wait_for_answer = [answer] { return answer->get(); };
  const DialogAnswer answered = co_await corvane::runtime::run_blocking(pool, std::move(wait_for_answer));
  if (answered != DialogAnswer::Yes) co_return;
  co_await graceful_shutdown("user confirmation", slots.engine.copy(), slots.api_shutdown);
}

}  // namespace app_lib
