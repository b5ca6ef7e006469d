/*
 * Ties configuration, orchestrator and limits together into a running server. Serving first builds
 * the layered router, then binds the address, then hands both to serve_api and waits until it has
 * drained; a failure in either of the first two steps is returned before any connection is
 * accepted.
 */
#include "api/server/api_server.hpp"

#include <boost/asio/this_coro.hpp>

#include "api/routes/create_router.hpp"
#include "api/server/api_layers.hpp"
#include "api/server/serve_api.hpp"
#include "http/listener.hpp"

namespace corvane::api::server {

ApiServer::ApiServer(ApiServerConfig config, std::shared_ptr<const orchestrator::core::Orchestrator> orchestrator,
                     ApiServerLimits limits)
    : config_(std::move(config)), orchestrator_(std::move(orchestrator)), limits_(limits) {}

Result<std::shared_ptr<const http::Router>> ApiServer::create_app() const {
  // The state is made from the shared orchestrator pointer, so every application built by this
  // object works on the same orchestrator.
  http::Router router = routes::create_router(handlers::ApiState{orchestrator_});
  Result<void> layered = add_api_layers(router, config_, limits_);
  if (!layered) return fail(layered.error());
  return std::make_shared<const http::Router>(std::move(router));
}

// Callable only on an rvalue, because the call moves the server's contents out; one object serves
// once.
boost::asio::awaitable<Result<void>> ApiServer::serve_with_shutdown(boost::asio::awaitable<void> shutdown) && {
  // Taken over at once: the caller's object need not outlive the serving.
  const ApiServer server = std::move(*this);
  // Built before the bind, so a configuration error never takes the port.
  Result<std::shared_ptr<const http::Router>> app = server.create_app();
  if (!app) co_return fail(app.error());
  // Exactly the configured address, once: a taken port is the caller's to report.
  const boost::asio::any_io_executor executor = co_await boost::asio::this_coro::executor;
  Result<http::Listener> listener = http::Listener::bind(executor, server.config_.bind_address);
  if (!listener) co_return fail(listener.error());
  co_await serve_api(std::move(*listener), std::move(*app), std::move(shutdown), server.limits_);
  co_return Result<void>{};
}

}  // namespace corvane::api::server
