/*
 * Builds one static HTTP server and hands back the handles that stop it. The content folder is
 * opened, the router is built over it, the port is bound, and then the accept loop is spawned as a
 * task. The address text is rebuilt once the bound port is known, and the server options are made
 * after that because their callbacks keep copies of it. One cancellation token links the accept
 * loop, the task and the caller.
 */
#include "reconciler/static_server/spawn_static_server.hpp"

#include <fmt/format.h>

#include "http/http2_connection.hpp"
#include "http/server.hpp"
#include "log/log.hpp"
#include "reconciler/static_server/static_router.hpp"
#include "base/path_text.hpp"
#include "runtime/spawn.hpp"

namespace corvane::reconciler::static_server {

namespace {

constexpr std::string_view kTarget = "corvane::reconciler::static_server";

// Turns the settings into server options, with the log lines as event callbacks. `address` must
// already carry the bound port: the callbacks copy it and do not see later changes.
http::ServerOptions server_options(std::string address, std::shared_ptr<http::IoThreads> connection_threads,
                                   const StaticServerSettings& settings) {
  http::ServerOptions options;
  options.deadlines = settings.deadlines;
  options.max_connections = settings.max_connections;
  options.connection_threads = std::move(connection_threads);
  options.events.accepted = [address](const std::string& peer) {
    log::debug(kTarget, "Accepted connection from {} on static server {}", peer, address);
  };
  options.events.accept_failed = [address](const std::string& error) {
    log::warn(kTarget, fmt::format("Failed to accept connection on {}: {}", address, error));
  };
  options.events.connection_failed = [](const std::string& peer, const std::string& error) {
    log::debug(kTarget, "Connection error from {}: {}", peer, error);
  };
  options.events.closing_gracefully = [](const std::string& peer) {
    log::debug(kTarget, "Graceful shutdown signal received for connection from {}", peer);
  };
  options.events.shutdown_received = [address] {
    log::debug(kTarget, "Static server on {} received shutdown signal", address);
  };
  // The task ends with the last connection: a stop waits for them to drain, then cancels the
  // task, which closes the rest at once.
  options.wait_for_connections = true;
  // HTTP/2 with prior knowledge only: a request asking to upgrade is answered in HTTP/1.1.
  http::Http2Options http2;
  http2.deadlines = options.deadlines;
  // The events are passed on here, so the callbacks have to be set before this line.
  options.http2 = http::http2_handler(http2, options.events);
  return options;
}

// The arguments are taken by value because the coroutine outlives the call that spawned it, and
// its frame has to own them.
boost::asio::awaitable<void> run_server(http::Listener listener, std::shared_ptr<const http::Router> router,
                                        runtime::CancellationToken shutdown, std::string address,
                                        http::ServerOptions options) {
  co_await http::serve(std::move(listener), std::move(router), std::move(shutdown), std::move(options));
  log::info(kTarget, fmt::format("Static server on {} shut down", address));
}

}  // namespace

Result<RunningStaticServer> spawn_static_server(StaticServerSettings settings,
                                                const boost::asio::any_io_executor& executor,
                                                runtime::BlockingPool& blocking_pool,
                                                std::shared_ptr<http::IoThreads> connection_threads) {
  if (!connection_threads) connection_threads = http::IoThreads::shared();
  // Opened before the bind, so a missing folder fails without the port being taken.
  Result<ContentRoot> root = ContentRoot::open(settings.content_dir);
  if (!root) return fail(root.error());
  auto shared_root = std::make_shared<const ContentRoot>(std::move(*root));
  std::shared_ptr<const http::Router> router = build_static_router(settings, std::move(shared_root), blocking_pool);

  const boost::asio::ip::tcp::endpoint endpoint(settings.address, settings.port);
  std::string address = http::endpoint_text(endpoint);
  log::debug(kTarget, "Starting static server on {} serving from {}", address, base::path_text(settings.content_dir));
  Result<http::Listener> listener = http::Listener::bind(executor, endpoint);
  if (!listener) {
    const std::string reason = listener.error().message();
    log::warn(kTarget, fmt::format("Failed to bind static server to {}: {}", address, reason));
    return fail(CorvaneError::service(settings.service_name,
                                      fmt::format("Failed to bind static server to {}: {}", address, reason)));
  }
  // Asked for port 0, the system picks a free one, say 49200, which the listener reports. It is
  // read here because the listener is moved into the task below.
  const std::uint16_t port = listener->local_endpoint().port();
  address = http::endpoint_text(boost::asio::ip::tcp::endpoint(settings.address, port));
  // The limit comes from default options, since `server_options` does not change it. The division
  // drops the remainder: 1536 bytes would be logged as 1KB.
  log::info(kTarget, fmt::format("Static server listening on http://{} (max header size: {}KB)", address,
                                 http::ServerOptions{}.header_limit / 1024));

  runtime::CancellationToken shutdown;
  http::ServerOptions options = server_options(address, std::move(connection_threads), settings);
  // `address` is copied, not moved, because the task's name in the same call reads it too and the
  // order in which arguments are evaluated is not fixed.
  auto task = runtime::spawn(executor, run_server(std::move(*listener), std::move(router), shutdown, address,
                                               std::move(options)),
                                    fmt::format("static server {}", address), shutdown);
  return RunningStaticServer{std::move(task), std::move(shutdown), port};
}

}  // namespace corvane::reconciler::static_server
