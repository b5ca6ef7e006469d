/*
 * Carries the application from launch to a usable engine. run_startup_task probes for the service
 * on the blocking pool, publishes the mode through the slot, the hook and an event, and then
 * follows one of two branches. The external branch waits for the daemon's health and reports
 * either result; the embedded branch creates and starts an engine, then spawns its API server. The
 * page follows progress through service:starting, then service:ready or service:error.
 */
#include "shell/startup_task.hpp"

#include <future>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "api/server/api_server_config.hpp"
#include "api/server/spawn_api_server.hpp"
#include "orchestrator/core/create_orchestrator.hpp"
#include "shell/console.hpp"
#include "shell/engine_config.hpp"
#include "shell/graceful_shutdown.hpp"
#include "runtime/run_blocking.hpp"
#include "runtime/spawn.hpp"

namespace app_lib {

namespace {

using boost::asio::awaitable;
using corvane::Result;
using service_mode::ServiceMode;

// Suspends only this coroutine; its executor thread stays free for other work.
awaitable<void> sleep(std::chrono::milliseconds duration) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, duration);
  co_await timer.async_wait(boost::asio::use_awaitable);
}

// The texts for one kind of failure: console_prefix serves both the console and the page event,
// title and text_opening fill the dialog, and reason goes to graceful_shutdown.
struct EngineFailure {
  std::string console_prefix;
  std::string title;
  std::string text_opening;
  std::string reason;
};

const EngineFailure kCreationFailed{"Failed to create embedded Corvane", "Orchestrator Initialization Failed",
                                    "Failed to initialize Corvane orchestrator.",
                                    "orchestrator initialization failed"};
const EngineFailure kStartFailed{"Failed to start embedded Corvane", "Orchestrator Startup Failed",
                                 "Failed to start Corvane orchestrator.", "orchestrator startup failed"};

// The user is told, then the process ends without touching the engine: one that failed to start
// is left as it is. The status is 1, so a service manager or script sees the failure.
awaitable<void> fail_embedded(const StartupTask& task, const EngineFailure& failure, const std::string& error) {
  print_error_line(fmt::format("❌ {}: {}", failure.console_prefix, error));
  task.app.emit_text("service:error", fmt::format("{}: {}", failure.console_prefix, error));
  // The page has its error event before this wait, three seconds by default, and the dialog opens
  // after it.
  co_await sleep(task.failure_dialog_delay);
  DialogRequest dialog{DialogKind::Error, DialogButtons::Ok, failure.title,
                       fmt::format("{}\n\nError: {}\n\nThe application will now exit. Please restart to try again.",
                                   failure.text_opening, error)};
  // A future can only be moved; holding it through a shared pointer keeps the closure below
  // copyable.
  auto answer = std::make_shared<std::future<DialogAnswer>>(task.app.ask(std::move(dialog)));
  auto wait_for_answer = [answer] { return answer->get(); };
  // get() blocks until the user answers, so it runs on the blocking pool and not on an executor
  // thread.
  co_await corvane::runtime::run_blocking(task.runtime.blocking_pool(), std::move(wait_for_answer));
  co_await graceful_shutdown(failure.reason, nullptr, std::nullopt, 1);
}

// An unhealthy service is not fatal here: the failure is printed and sent to the page, no dialog
// opens and the application keeps running.
awaitable<void> run_external(const StartupTask& task) {
  print_line("Using external Corvane service");
  task.app.emit_text("service:starting", "Connecting to external Corvane...");
  const AppHandle* app = &task.app;
  // Capturing references is sound because `task` lives in run_startup_task's frame, which is
  // suspended until this branch ends.
  auto wait = [&services = task.services, app] { return services.wait_for_daemon_healthy(app); };
  const ServiceOutcome healthy =
      co_await corvane::runtime::run_blocking(task.runtime.blocking_pool(), std::move(wait));
  if (healthy) {
    print_line("✅ External Corvane is healthy");
    task.app.emit_text("service:ready", "External Corvane is ready!");
  } else {
    print_error_line(fmt::format("External Corvane service not healthy: {}", healthy.error()));
    task.app.emit_text("service:error", fmt::format("External service not healthy: {}", healthy.error()));
  }
}

// Owns the server's handle and waits as a separate task, so start-up can finish while the server
// runs. A server error is printed and does not end the process.
awaitable<void> report_api_server_end(corvane::runtime::TaskHandle<Result<void>> server) {
  const auto served = co_await server.wait();
  if (!served) print_error_line(fmt::format("API server error: {}", served.error().to_string()));
}

awaitable<void> run_embedded(const StartupTask& task) {
  print_line("Starting embedded Corvane orchestrator...");
  task.app.emit_text("service:starting", "Starting embedded Corvane...");
  Result<std::shared_ptr<const corvane::orchestrator::core::Orchestrator>> created =
      co_await corvane::orchestrator::core::create_orchestrator(embedded_engine_config(), task.runtime);
  if (!created) {
    // Nothing has been stored at this point, so the engine slot is still empty. When the start
    // fails further down, the slot already holds the engine.
    co_await fail_embedded(task, kCreationFailed, created.error().to_string());
    co_return;
  }
  const auto engine = std::move(*created);
  // In the slot before it starts: a signal or a confirmed close from now on stops it.
  task.slots.engine.store(engine);
  const Result<void> started = co_await engine->start();
  if (!started) {
    co_await fail_embedded(task, kStartFailed, started.error().to_string());
    co_return;
  }
  print_line("✅ Embedded Corvane orchestrator started successfully");

  corvane::api::server::ApiServerConfig config = corvane::api::server::ApiServerConfig::defaults();
  // Binding to loopback makes the API reachable from this machine only; the other settings keep
  // their defaults.
  config.bind_address = {boost::asio::ip::address_v4::loopback(), kEmbeddedApiPort};
  corvane::runtime::AsyncEvent shutdown;
  // Stored before the server is spawned, so a shutdown that begins from here on finds the event to
  // set.
  task.slots.api_shutdown.store(shutdown);
  // This hands back a handle instead of the result; a failure while serving is reported later by
  // report_api_server_end.
  auto server = corvane::api::server::spawn_api_server(task.runtime, std::move(config), engine, shutdown);
  corvane::runtime::spawn(task.runtime.executor(), report_api_server_end(std::move(server)),
                                 "API server report");
  print_line(fmt::format("✅ API server started on port {}", kEmbeddedApiPort));
  task.app.emit_text("service:ready", "Embedded Corvane is ready!");
}

}  // namespace

// `task` is taken by value so that the coroutine's frame owns it; the helpers receive references
// to that copy and are awaited before it goes away.
awaitable<void> run_startup_task(StartupTask task) {
  co_await sleep(task.detection_delay);
  print_line("🚀 Detecting Corvane service mode...");
  // The probes are copies of the service functions, moved into the closure so that it owns what it
  // calls on the pool.
  service_mode::ModeProbes probes{task.services.is_service_installed, task.services.is_daemon_healthy};
  auto detect = [probes = std::move(probes)] { return service_mode::detect_service_mode(probes, print_line); };
  const ServiceMode mode =
      co_await corvane::runtime::run_blocking(task.runtime.blocking_pool(), std::move(detect));
  // The slot is written before the hook and the event, so whoever reacts to either reads the
  // decided mode.
  task.slots.mode.store(mode);
  print_line(fmt::format("📍 Service mode: {}", service_mode::to_text(mode)));
  if (task.mode_decided) task.mode_decided(mode);
  task.app.emit_text("service:mode", service_mode::to_text(mode));
  if (mode == ServiceMode::External) {
    co_await run_external(task);
  } else {
    co_await run_embedded(task);
  }
}

}  // namespace app_lib
