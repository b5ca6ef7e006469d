// Serves the API's route table on 127.0.0.1 and a port the system picks, for the document's
// browser test and benchmark: prints the port on one line, then serves until SIGINT or SIGTERM.
//
// Only the two document routes are reachable: no engine stands behind the table, so every other
// path answers 404 before a handler could reach for one.
//
// Usage: api_doc_server [io-threads]

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>

#include "api/routes/create_router.hpp"
#include "http/listener.hpp"
#include "http/server.hpp"
#include "runtime/runtime.hpp"
#include "runtime/spawn.hpp"

namespace {

using namespace corvane;

boost::asio::awaitable<http::Response> only_document_routes(http::Request& request, http::Next next) {
  if (request.path != "/api/docs" && request.path != "/api/openapi.json") co_return http::Response::empty(404);
  http::Response response = co_await next(request);
  co_return response;
}

}  // namespace

int main(int argc, char** argv) {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  // Blocked before the runtime's threads start, so that they inherit the mask and sigwait gets them.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  runtime::RuntimeOptions options;
  options.io_threads = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 2;
  runtime::Runtime runtime(options);

  auto router = std::make_shared<http::Router>(api::routes::create_router(api::handlers::ApiState{}));
  router->layer(only_document_routes);

  const boost::asio::ip::tcp::endpoint loopback(boost::asio::ip::address_v4::loopback(), 0);
  Result<http::Listener> listener = http::Listener::bind(runtime.executor(), loopback);
  if (!listener) {
    std::cerr << "api_doc_server: " << listener.error().to_string() << '\n';
    return 1;
  }
  std::cout << listener->local_endpoint().port() << std::endl;

  runtime::CancellationToken shutdown;
  auto server = runtime::spawn(runtime.executor(),
                                      http::serve(std::move(*listener), router, shutdown, http::ServerOptions{}),
                                      "api doc server", shutdown);
  int received = 0;
  sigwait(&signals, &received);
  shutdown.cancel();
  return 0;
}
