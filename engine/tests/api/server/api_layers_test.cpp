/*
 * Puts a small router behind the API's layers on a real socket and checks what reaches the client:
 * CORS fields, preflight answers, refusals by origin, host and key, the time-out and the trace
 * events. A typical test fills an ApiServerConfig or ApiServerLimits, starts a LayeredServer with
 * it, sends requests with fetch or a RawConnection, and compares status, body and headers. The
 * order of the layers is itself under test: a request that two layers could refuse shows by its
 * status which one saw it first. The log and shutdown tests also read a CaptureSink, which is
 * created before the server so that it sees the start line.
 */
#include "api/server/api_layers.hpp"

#include <sys/socket.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "api/server/allowed_origins.hpp"
#include "api/server/host_check_layer.hpp"
#include "api/server/layered_server.hpp"
#include "api/server/request_trace_layer.hpp"
#include "api/server/test_routes.hpp"
#include "http/raw_http_client.hpp"
#include "log/capture_sink.hpp"

namespace corvane::api::testing {
namespace {

using http::testing::fetch;
using http::testing::RawConnection;
using http::testing::RawResponse;
using Fields = std::vector<std::pair<std::string, std::string>>;

// Expected with and without an Origin, allowed or not, because the answer varies with these
// request fields. A cache that was not told so could hand one origin's answer to another.
constexpr std::string_view kVary = "origin, access-control-request-method, access-control-request-headers";

// The order of registration matters: /items adds POST before DELETE, and a 405 is expected to list
// them as "POST,DELETE". No HEAD or OPTIONS route exists, so a HEAD on /livez is served through
// GET, and a preflight that gets 200 was answered by a layer.
http::Router small_router() {
  http::Router router;
  router.route("/livez", "GET", answer_with(200, "ok"));
  router.route("/items", "POST", answer_with(204));
  router.route("/items", "DELETE", answer_with(204));
  router.route("/boom", "GET", answer_with(500));
  return router;
}

server::ApiServerConfig with_origins(std::optional<std::string> origins) {
  server::ApiServerConfig config;
  config.cors_origins = std::move(origins);
  return config;
}

TEST(ApiLayers, AllowedOriginsFromTheConfiguration) {
  struct Case {
    std::optional<std::string> configured;
    std::vector<std::string> entries;
  };
  const std::vector<Case> cases = {
      {std::nullopt, {"corvane://localhost"}},
      {"  http://a.test , http://b.test  ", {"http://a.test", "http://b.test"}},
      {"http://a.test,,\t", {"http://a.test"}},
      {"http://a.test,http://bad\x01.test,http://tab\t.test", {"http://a.test", "http://tab\t.test"}},
      {"", {}},
  };
  for (const Case& c : cases) {
    Result<server::AllowedOrigins> origins = server::AllowedOrigins::from_config(c.configured);
    ASSERT_TRUE(origins) << c.configured.value_or("<unset>");
    EXPECT_EQ(origins->entries(), c.entries) << c.configured.value_or("<unset>");
  }
  // A wildcard is an error wherever it stands in the list, even beside a valid origin and with
  // spaces around it. The whole configuration then fails; the star is not just skipped like an
  // empty entry.
  for (const std::string wildcard : {"*", "http://a.test, * ", " *"}) {
    Result<server::AllowedOrigins> origins = server::AllowedOrigins::from_config(wildcard);
    ASSERT_FALSE(origins) << wildcard;
    EXPECT_EQ(origins.error().kind(), ErrorKind::Config);
    http::Router router;
    // The same error must stop the layers from being added, so a server cannot start with its
    // origin list half applied.
    EXPECT_FALSE(server::add_api_layers(router, with_origins(wildcard), {}));
  }
}

TEST(ApiLayers, ResponsesNameOnlyAllowedOrigins) {
  struct Case {
    std::optional<std::string> configured;
    std::optional<std::string> origin;
    bool allowed;
  };
  const std::string two = "  http://a.test , http://b.test  ";
  const std::vector<Case> cases = {
      {std::nullopt, "corvane://localhost", true},
      {std::nullopt, "http://localhost:5173", false},
      {std::nullopt, "corvane://localhost/", false},
      {std::nullopt, std::nullopt, false},
      {two, "http://a.test", true},
      {two, "http://b.test", true},
      {two, "http://A.test", false},
      {two, "http://a.test,http://b.test", false},
      {two, "corvane://localhost", false},
  };
  for (const Case& c : cases) {
    LayeredServer server(small_router(), with_origins(c.configured));
    Fields headers;
    if (c.origin) headers.emplace_back("Origin", *c.origin);
    const auto answer = fetch(server.port(), "GET", "/livez", headers);
    ASSERT_TRUE(answer);
    const std::string what = c.configured.value_or("<unset>") + " / " + c.origin.value_or("<no origin>");
    // A foreign page's request is served all the same: only the browser withholds the answer.
    EXPECT_EQ(answer->status, 200u) << what;
    EXPECT_EQ(answer->body, "ok") << what;
    // The answer repeats the one origin that asked, not the configured list, since
    // Access-Control-Allow-Origin can hold a single origin. For a refused or absent origin the
    // field must be missing altogether, not empty.
    EXPECT_EQ(answer->header("Access-Control-Allow-Origin"), c.allowed ? c.origin : std::nullopt) << what;
    EXPECT_EQ(answer->header("Vary"), std::string(kVary)) << what;
  }
}

// A browser sends a preflight without the page's credentials, so a key check in front of it would
// block every keyed cross-origin call. No case here sends the key, and /nowhere has no route, yet
// both kinds of request get 200.
TEST(ApiLayers, PreflightIsAnsweredBeforeTheKeyCheckAndTheRoutes) {
  server::ApiServerConfig config;
  config.api_key = "k";
  LayeredServer server(small_router(), config);
  struct Case {
    std::string target;
    std::string origin;
    bool allowed;
  };
  const std::vector<Case> cases = {
      {"/nowhere", "corvane://localhost", true},
      {"/livez", "corvane://localhost", true},
      {"/items", "http://evil.test", false},
  };
  for (const Case& c : cases) {
    const auto answer = fetch(server.port(), "OPTIONS", c.target,
                              {{"Origin", c.origin}, {"Access-Control-Request-Method", "POST"}});
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200u) << c.target;
    EXPECT_EQ(answer->body, "") << c.target;
    // The method list is fixed and not taken from the route: /livez has just a GET route and
    // /nowhere has none, but the preflight answer names the same three methods.
    EXPECT_EQ(answer->header("Access-Control-Allow-Methods"), "GET,POST,DELETE") << c.target;
    EXPECT_EQ(answer->header("Access-Control-Allow-Headers"), "content-type,authorization") << c.target;
    EXPECT_EQ(answer->header("Access-Control-Max-Age"), "3600") << c.target;
    // A refused origin still gets 200 with the method and header lists. The missing
    // Access-Control-Allow-Origin is what makes the browser give up the real request.
    EXPECT_EQ(answer->header("Access-Control-Allow-Origin"), c.allowed ? std::optional(c.origin) : std::nullopt);
    EXPECT_EQ(answer->header("Vary"), std::string(kVary));
    EXPECT_EQ(answer->header("Access-Control-Allow-Credentials"), std::nullopt);
  }
  // The key check's own refusal still names an allowed origin, so the page can read the 401.
  const auto refused = fetch(server.port(), "GET", "/livez", {{"Origin", "corvane://localhost"}});
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 401u);
  EXPECT_EQ(refused->header("Access-Control-Allow-Origin"), "corvane://localhost");
}

// Unmatched paths and wrong methods pass the same layers as the routes.
TEST(ApiLayers, RouterRefusalsPassTheLayers) {
  LayeredServer server(small_router());
  const auto missing = fetch(server.port(), "GET", "/nowhere", {{"Origin", "corvane://localhost"}});
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404u);
  EXPECT_EQ(missing->body, "");
  EXPECT_EQ(missing->header("Access-Control-Allow-Origin"), "corvane://localhost");
  EXPECT_EQ(missing->header("Vary"), std::string(kVary));
  // PUT is on no route of /items, so the path matches and the method does not. The router answers
  // 405, and the CORS layer adds its fields to that as it does to a 404.
  const auto wrong = fetch(server.port(), "PUT", "/items", {{"Origin", "corvane://localhost"}});
  ASSERT_TRUE(wrong);
  EXPECT_EQ(wrong->status, 405u);
  EXPECT_EQ(wrong->header("Allow"), "POST,DELETE");
  EXPECT_EQ(wrong->header("Access-Control-Allow-Origin"), "corvane://localhost");
}

// A write with a foreign Origin is refused with 403 even when it carries the right key, so the
// origin check comes before the key check. It comes before routing too, since POST /nowhere gives
// 403 and not 404.
TEST(ApiLayers, CrossSiteWritesAreRefusedBeforeTheKeyCheck) {
  struct Case {
    std::optional<std::string> key;
    std::string method;
    std::string target;
    Fields headers;
    unsigned status;
  };
  const Fields evil = {{"Origin", "http://evil.test"}};
  // The origin "null", which browsers send for opaque origins, counts as foreign. A request with
  // no Origin at all passes, as command-line clients send none. GET and HEAD from a foreign page
  // are served, because the check concerns methods that change state. An allowed origin does not
  // replace the key: without it the answer is 401, with it 204.
  const std::vector<Case> cases = {
      {"k", "POST", "/items", evil, 403},
      {"k", "POST", "/items", {{"Origin", "http://evil.test"}, {"X-API-Key", "k"}}, 403},
      {"k", "DELETE", "/items", evil, 403},
      {"k", "POST", "/items", {{"Origin", "null"}}, 403},
      {"k", "POST", "/nowhere", evil, 403},
      {"k", "POST", "/items", {{"Origin", "corvane://localhost"}}, 401},
      {"k", "POST", "/items", {{"Origin", "corvane://localhost"}, {"X-API-Key", "k"}}, 204},
      {"k", "POST", "/items", {{"X-API-Key", "k"}}, 204},
      {"k", "GET", "/livez", {{"Origin", "http://evil.test"}, {"X-API-Key", "k"}}, 200},
      {std::nullopt, "POST", "/items", evil, 403},
      {std::nullopt, "POST", "/items", {}, 204},
      {std::nullopt, "GET", "/livez", evil, 200},
      {std::nullopt, "HEAD", "/livez", evil, 200},
  };
  for (const Case& c : cases) {
    server::ApiServerConfig config;
    config.api_key = c.key;
    LayeredServer server(small_router(), config);
    const auto answer = fetch(server.port(), c.method, c.target, c.headers);
    ASSERT_TRUE(answer);
    const std::string what = c.method + " " + c.target + " key " + c.key.value_or("<none>");
    EXPECT_EQ(answer->status, c.status) << what;
    if (c.status == 403) {
      EXPECT_EQ(answer->body, "") << what;
    }
    if (c.method == "GET") {
      EXPECT_EQ(answer->body, "ok") << what;
    }
    bool allowed_origin = false;
    for (const auto& [name, value] : c.headers) allowed_origin = allowed_origin || value == "corvane://localhost";
    EXPECT_EQ(answer->header("Access-Control-Allow-Origin").has_value(), allowed_origin) << what;
  }
}

TEST(ApiLayers, LoopbackHostNames) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"localhost", true},
      {"localhost:7333", true},
      {"LocalHost:7333", true},
      {"localhost.", true},
      {"app.localhost:80", true},
      {"127.0.0.1", true},
      {"127.1.2.3:7333", true},
      {"[::1]", true},
      {"[::1]:7333", true},
      {"[::ffff:127.0.0.1]:7333", true},
      {"evil.test", false},
      {"evil.test:7333", false},
      {"localhost.evil.test", false},
      {"127.0.0.1.evil.test", false},
      {"evillocalhost", false},
      {".localhost", false},
      {"192.168.1.20:7333", false},
      {"0.0.0.0", false},
      {"[::]:7333", false},
      {"[::1", false},
      {"[::1]x", false},
      {"localhost:x", false},
      {"::1", false},
      {"", false},
      {":7333", false},
  };
  for (const auto& [host, loopback] : cases) EXPECT_EQ(server::is_loopback_host(host), loopback) << host;
}

// Sends the bytes exactly as given, so a case decides the Host line itself, down to leaving it
// out. Yields nullopt when connecting or sending fails; the callers assert on that.
std::optional<RawResponse> send_raw(std::uint16_t port, const std::string& request) {
  RawConnection connection(port);
  if (!connection.connected() || !connection.send(request)) return std::nullopt;
  return connection.read_response();
}

TEST(ApiLayers, RebindingHostsAreRefusedOnALoopbackListener) {
  struct Case {
    std::string request;
    unsigned status;
  };
  const std::vector<Case> cases = {
      {"GET /livez HTTP/1.1\r\nHost: localhost:7333\r\n\r\n", 200},
      {"GET /livez HTTP/1.1\r\nHost: [::1]:7333\r\n\r\n", 200},
      {"GET /livez HTTP/1.1\r\nHost: evil.test:7333\r\n\r\n", 403},
      {"GET /nowhere HTTP/1.1\r\nHost: evil.test\r\n\r\n", 403},
      {"GET /livez HTTP/1.1\r\nHost: \r\n\r\n", 403},
      {"GET /livez HTTP/1.1\r\n\r\n", 403},
      {"GET /livez HTTP/1.0\r\n\r\n", 200},
      {"GET /livez HTTP/1.0\r\nHost: evil.test\r\n\r\n", 403},
      // A preflight too.
      {"OPTIONS /livez HTTP/1.1\r\nHost: evil.test\r\nOrigin: http://evil.test\r\n"
       "Access-Control-Request-Method: POST\r\n\r\n",
       403},
      {"OPTIONS /livez HTTP/1.1\r\nHost: localhost\r\nOrigin: corvane://localhost\r\n"
       "Access-Control-Request-Method: POST\r\n\r\n",
       200},
  };
  LayeredServer server(small_router());
  for (const Case& c : cases) {
    const auto answer = send_raw(server.port(), c.request);
    ASSERT_TRUE(answer) << c.request;
    EXPECT_EQ(answer->status, c.status) << c.request;
    if (c.status == 403) {
      EXPECT_EQ(answer->body, "") << c.request;
    }
  }

  // A listener meant for the network has no loopback names to hold its clients to.
  server::ApiServerConfig wide;
  wide.bind_address = boost::asio::ip::tcp::endpoint(boost::asio::ip::address_v4::any(), 0);
  LayeredServer open(small_router(), wide);
  const auto answer = send_raw(open.port(), "GET /livez HTTP/1.1\r\nHost: engine.lan:7333\r\n\r\n");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200u);
}

TEST(ApiLayers, SlowHandlerGets408AndTheConnectionStaysUsable) {
  // The gate stays shut, so /slow can end only by the time-out. It is declared before the server
  // and therefore destroyed after it.
  Gate never;
  http::Router router = small_router();
  router.route("/slow", "GET", never.handler());
  server::ApiServerLimits limits;
  limits.request_timeout = 50ms;
  LayeredServer server(std::move(router), {}, limits);

  RawConnection connection(server.port());
  ASSERT_TRUE(connection.send("GET /slow HTTP/1.1\r\nHost: localhost\r\nOrigin: corvane://localhost\r\n\r\n"));
  const auto timed_out = connection.read_response();
  ASSERT_TRUE(timed_out);
  EXPECT_EQ(timed_out->status, 408u);
  EXPECT_EQ(timed_out->body, "");
  // HTTP/1.1 keeps a connection open unless told otherwise, so the absence of a Connection field
  // promises the client that it may send again. The second request below relies on that.
  EXPECT_EQ(timed_out->header("Connection"), std::nullopt);
  EXPECT_EQ(timed_out->header("Access-Control-Allow-Origin"), "corvane://localhost");
  EXPECT_EQ(*never.entered, 1);
  // The handler was dropped where it waited.
  EXPECT_EQ(never.open.waiting(), 0u);

  ASSERT_TRUE(connection.send("GET /livez HTTP/1.1\r\nHost: localhost\r\n\r\n"));
  const auto next = connection.read_response();
  ASSERT_TRUE(next);
  EXPECT_EQ(next->status, 200u);
  EXPECT_EQ(next->body, "ok");
}

TEST(ApiLayers, TraceRecordsRequestsButNoHeaderValues) {
  const std::string key = "s3cr3t-key";
  const std::string wrong_key = "wr0ng-key";
  log::CaptureSink capture;
  {
    server::ApiServerConfig config;
    config.api_key = key;
    LayeredServer server(small_router(), config);
    ASSERT_TRUE(fetch(server.port(), "GET", "/livez?x=1", {{"X-API-Key", key}}));
    ASSERT_TRUE(fetch(server.port(), "GET", "/livez", {{"X-API-Key", wrong_key}}));
    ASSERT_TRUE(fetch(server.port(), "GET", "/boom", {{"X-API-Key", key}}));
  }
  std::vector<log::Event> trace;
  for (const log::Event& event : capture.events()) {
    // Both the right and the wrong key are looked for, in messages and fields of every captured
    // event, not just in those of the trace target.
    for (const std::string& secret : {key, wrong_key}) {
      EXPECT_EQ(event.message.find(secret), std::string::npos) << event.message;
      for (const log::EventField& field : event.fields) EXPECT_EQ(field.value.find(secret), std::string::npos);
    }
    if (event.target == server::request_trace_log_target) trace.push_back(event);
  }
  // Two events for the 200, two for the 401 and three for the 500, which adds "response failed": 2
  // + 2 + 3 = 7. The requests ran one after another, so indices 0-1, 2-3 and 4-6 belong to them in
  // order.
  ASSERT_EQ(trace.size(), 7u);
  EXPECT_EQ(trace[0].level, log::Level::Debug);
  EXPECT_EQ(trace[0].message, "started processing request");
  EXPECT_EQ(trace[0].field("method"), "GET");
  EXPECT_EQ(trace[0].field("uri"), "/livez?x=1");
  EXPECT_EQ(trace[0].field("version"), "HTTP/1.1");
  EXPECT_EQ(trace[1].message, "finished processing request");
  EXPECT_EQ(trace[1].field("status"), "200");
  EXPECT_TRUE(trace[1].field("latency_ms"));
  EXPECT_EQ(trace[3].field("status"), "401");
  EXPECT_EQ(trace[5].field("status"), "500");
  EXPECT_EQ(trace[6].level, log::Level::Error);
  EXPECT_EQ(trace[6].message, "response failed");
  EXPECT_EQ(trace[6].field("status"), "500");
  EXPECT_TRUE(trace[6].field("latency_ms"));

  // Drops the first server's events, which would otherwise fail the check that a server with
  // tracing off writes none.
  capture.clear();
  {
    server::ApiServerConfig quiet;
    quiet.trace_requests = false;
    LayeredServer server(small_router(), quiet);
    ASSERT_TRUE(fetch(server.port(), "GET", "/boom"));
  }
  for (const log::Event& event : capture.events()) EXPECT_NE(event.target, server::request_trace_log_target);
}

TEST(ApiLayers, ShutdownFinishesTheRequestInProgressAndAcceptsNoMore) {
  log::CaptureSink capture;
  Gate held;
  http::Router router = small_router();
  router.route("/held", "GET", held.handler());
  LayeredServer server(std::move(router));
  // The port is known once the server exists, so the expected line is built here and not written
  // as a constant.
  const std::string started =
      fmt::format("Starting Corvane API server on 127.0.0.1:{} (IPv4/IPv6 with graceful shutdown)", server.port());
  ASSERT_TRUE(wait_until([&] { return capture.contains(log::Level::Info, started); }));

  // Its answer is read to the end first, which leaves this connection idle in keep-alive. Shutdown
  // must close it at once, unlike the busy one.
  RawConnection idle(server.port());
  ASSERT_TRUE(idle.send("GET /livez HTTP/1.1\r\nHost: localhost\r\n\r\n"));
  ASSERT_TRUE(idle.read_response());
  RawConnection busy(server.port());
  ASSERT_TRUE(busy.send("GET /held HTTP/1.1\r\nHost: localhost\r\n\r\n"));
  // Shutdown must find the request inside its handler. Without this wait it could come before the
  // server had read the request, and the test would prove nothing about draining.
  ASSERT_TRUE(wait_until([&] { return *held.entered == 1; }));

  server.shut_down();
  EXPECT_TRUE(idle.closed_by_server());
  EXPECT_TRUE(wait_until([&] { return !RawConnection(server.port()).connected(); }));
  // The held request keeps the server from finishing, and the closing log line must wait for it as
  // well.
  EXPECT_FALSE(server.finished());
  EXPECT_FALSE(capture.contains(log::Level::Warn, "API server shut down gracefully"));

  held.open.set();
  const auto answer = busy.read_response();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200u);
  EXPECT_EQ(answer->body, "released");
  // The drained request gets its full answer, and this field tells the client that the connection
  // ends with it.
  EXPECT_EQ(answer->header("Connection"), "close");
  EXPECT_TRUE(wait_until([&] { return server.finished(); }));
  EXPECT_TRUE(capture.contains(log::Level::Warn, "API server shut down gracefully"));
}

// A listener that fails every accept, as one out of descriptors does.
TEST(ApiLayers, AcceptErrorsAreLoggedAndTheLoopRests) {
  log::CaptureSink capture;
  server::ApiServerLimits limits;
  limits.accept_pause = 20ms;
  LayeredServer server(small_router(), {}, limits);
  // Shutting down the read side of a listening socket makes accept fail on Linux with EINVAL,
  // whose text is the "Invalid argument" expected in the log.
  ASSERT_EQ(::shutdown(server.listener_fd(), SHUT_RD), 0);
  // A count of two proves that the loop went on after the first error. The pause is cut to 20 ms
  // so the second one comes soon.
  EXPECT_TRUE(wait_until([&] { return capture.count(log::Level::Error, "accept error: Invalid argument") >= 2; }));
  server.shut_down();
  EXPECT_TRUE(wait_until([&] { return server.finished(); }));
}

}  // namespace
}  // namespace corvane::api::testing
