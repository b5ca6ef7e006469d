// One HTTP exchange through the real connection code, router and API layers, with a fake engine
// behind them: the input is every byte the client sends, after which it closes its sending side.
// The exchange must end (the fuzzer's -timeout), and what comes back is an answer (an HTTP/1.x
// status line, or HTTP/2 frames that open with the server's SETTINGS) or nothing, a closed
// connection.
//
// The fake engine answers a few routes of the API's shapes through the real extractors (a
// ":name" segment, a query, a JSON body with the body limit and the oversized hand-over, the API
// document) without any state, so that no input can start a process or reach the network. The
// layers are the API's own (add_api_layers) with an API key ("fuzz-key") and an origin list set,
// on the default loopback address (so the host check applies), with short time-outs.
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "api/extractors/json_body.hpp"
#include "api/extractors/path_name.hpp"
#include "api/extractors/query_fields.hpp"
#include "api/models/json_answer.hpp"
#include "api/openapi/api_doc.hpp"
#include "api/openapi/document_routes.hpp"
#include "api/server/api_layers.hpp"
#include "api/server/api_server_config.hpp"
#include "http/connection.hpp"
#include "http/connection_control.hpp"
#include "http/connection_registry.hpp"
#include "http/http2_connection.hpp"
#include "http/router.hpp"
#include "http/server_options.hpp"
#include "log/log.hpp"
#include "support/fuzz_support.hpp"
#include "document/json_reader.hpp"
#include "document/json_writer.hpp"

namespace {

using namespace corvane;
namespace asio = boost::asio;
constexpr const char* kName = "http_exchange_fuzz";
constexpr std::string_view kPreface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";

using Awaitable = asio::awaitable<http::Response>;

std::string json_text(std::string text) { return document::write_json(document::Value::string(std::move(text))); }

http::Router fake_api() {
  http::Router router;
  const http::RouteOptions with_body{64 * 1024, true};
  router.route("/livez", "GET", [](http::Request&) -> Awaitable { co_return api::models::plain_text_answer(200, "OK"); });
  router.route("/api/openapi.json", "GET", api::openapi::openapi_json_handler(api::openapi::ApiDoc::openapi()));
  router.route("/api/services", "GET", [](http::Request& request) -> Awaitable {
    const auto fields = api::extractors::QueryFields::of(request);
    const auto limit = fields.unsigned_integer("limit");
    if (!limit) co_return limit.error();
    co_return api::models::json_answer(200, "{\"services\":[],\"limit\":" + std::to_string(limit->value_or(0)) + "}");
  });
  router.route("/api/services/:name", "GET", [](http::Request& request) -> Awaitable {
    const auto name = api::extractors::path_name(request);
    if (!name) co_return name.error();
    co_return api::models::json_answer(200, "{\"name\":" + json_text(*name) + "}");
  });
  for (const char* action : {"start", "stop", "restart"}) {
    router.route(std::string("/api/services/:name/") + action, "POST", [](http::Request& request) -> Awaitable {
      const auto name = api::extractors::path_name(request);
      if (!name) co_return name.error();
      co_return api::models::no_content();
    });
  }
  router.route("/api/manifest", "POST", [](http::Request& request) -> Awaitable {
    const auto value = api::extractors::json_body(request, [](std::string_view text) { return document::read_json(text); });
    if (!value) co_return value.error();
    co_return api::models::json_answer(200, document::write_json(*value));
  }, with_body);
  router.route("/api/manifest", "GET", [](http::Request&) -> Awaitable {
    co_return api::models::json_answer(200, "{\"version\":\"1.0.0\",\"services\":{}}");
  });
  router.nest("/ui", [](http::Request& request) -> Awaitable {
    co_return api::models::plain_text_answer(200, request.path);
  });
  api::server::ApiServerConfig config;
  config.api_key = "fuzz-key";
  config.cors_origins = "http://localhost:5173";
  api::server::ApiServerLimits limits;
  limits.request_timeout = std::chrono::milliseconds(200);
  if (!api::server::add_api_layers(router, config, limits)) fuzz::fail(kName, "the layers refused the configuration");
  return router;
}

std::shared_ptr<const http::ServerOptions> server_options() {
  auto options = std::make_shared<http::ServerOptions>();
  // A stalled exchange ends quickly, so an input never waits out the product's deadlines.
  const std::chrono::milliseconds stall{200};
  options->deadlines = http::ConnectionDeadlines{.head = stall, .body = stall, .idle = stall, .send = stall};
  http::Http2Options http2;
  http2.deadlines = options->deadlines;
  http2.close_limit = std::chrono::milliseconds(500);
  options->http2 = http::http2_handler(http2, options->events);
  options->h2c_upgrade = true;
  return options;
}

// Sends the input, closes the sending side and reads until the server closes.
asio::awaitable<void> client(asio::local::stream_protocol::socket& socket, std::string_view input, std::string& answer) {
  boost::system::error_code error;
  co_await asio::async_write(socket, asio::buffer(input.data(), input.size()),
                             asio::redirect_error(asio::use_awaitable, error));
  socket.shutdown(asio::socket_base::shutdown_send, error);
  char buffer[16384];
  for (;;) {
    const std::size_t got = co_await socket.async_read_some(asio::buffer(buffer), asio::redirect_error(asio::use_awaitable, error));
    answer.append(buffer, got);
    if (error) break;
  }
}

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  log::set_sink(nullptr);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const auto router = std::make_shared<const http::Router>(fake_api());
  static const auto options = server_options();
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) fuzz::fail(kName, "socketpair");
  asio::io_context io;
  asio::ip::tcp::socket server(io);
  server.assign(asio::ip::tcp::v4(), fds[0]);
  asio::local::stream_protocol::socket peer(io);
  peer.assign(asio::local::stream_protocol(), fds[1]);
  auto control = std::make_shared<http::ConnectionControl>(std::move(server), "127.0.0.1:50000");
  auto registry = std::make_shared<http::ConnectionRegistry>();

  bool served = false;
  std::string answer;
  // The connection's task is the control's only owner, as under the server: the socket closes when
  // the task ends.
  asio::co_spawn(io, http::serve_connection(std::move(control), router, options, registry),
                 [&](std::exception_ptr failure) {
    if (failure) {
      try {
        std::rethrow_exception(failure);
      } catch (const std::exception& e) {
        fuzz::fail(kName, std::string("the connection threw: ") + e.what());
      }
    }
    served = true;
  });
  asio::co_spawn(io, client(peer, input, answer), [&](std::exception_ptr failure) {
    if (failure) fuzz::fail(kName, "the client threw");
  });
  io.run();
  if (!served) fuzz::fail(kName, "the connection did not end");

  // HTTP_EXCHANGE_PRINT=1 shows each answer's start, for writing seeds.
  static const bool print = std::getenv("HTTP_EXCHANGE_PRINT") != nullptr;
  if (print) std::fprintf(stderr, "--- %zu bytes in, %zu out\n%.300s\n", input.size(), answer.size(), answer.c_str());
  if (answer.empty()) return 0;
  if (starts_with(input, kPreface)) {
    // The server's first frame is its SETTINGS: a 9-byte header of type 4 on stream 0.
    if (answer.size() < 9 || answer[3] != 4) fuzz::fail(kName, "an HTTP/2 answer that does not open with SETTINGS");
    return 0;
  }
  if (!starts_with(answer, "HTTP/1.1 ") && !starts_with(answer, "HTTP/1.0 ")) {
    fuzz::fail(kName, "an answer that is not HTTP/1.x: " + answer.substr(0, 200));
  }
  return 0;
}
