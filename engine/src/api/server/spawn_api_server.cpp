/*
 * Starts the server as a task on the runtime and returns its handle, turning the shutdown event
 * into the awaitable that the server waits for.
 */
#include "api/server/spawn_api_server.hpp"

#include <utility>

#include "api/server/api_server.hpp"
#include "runtime/spawn.hpp"

namespace corvane::api::server {

namespace {

boost::asio::awaitable<void> wait_for_event(runtime::AsyncEvent event) { co_await event.wait(); }

// The server is a parameter by value, so this coroutine's frame keeps it alive until
// serve_with_shutdown has taken its contents over.
boost::asio::awaitable<Result<void>> serve(ApiServer server, runtime::AsyncEvent shutdown) {
  co_return co_await std::move(server).serve_with_shutdown(wait_for_event(std::move(shutdown)));
}

}  // namespace

runtime::TaskHandle<Result<void>> spawn_api_server(
    runtime::Runtime& runtime, ApiServerConfig config,
    std::shared_ptr<const orchestrator::core::Orchestrator> orchestrator, runtime::AsyncEvent shutdown) {
  // No limits are passed, so the defaults of ApiServerLimits apply.
  ApiServer server(std::move(config), std::move(orchestrator));
  return runtime::spawn(runtime.executor(), serve(std::move(server), std::move(shutdown)), "API server");
}

}  // namespace corvane::api::server
