/*
 * Drives the real route table over sockets, through the layers and over HTTP/1.1 and HTTP/2, and
 * then the server's own start and stop. The routing tests build the app from the fixture's engine,
 * host it in a LayeredServer and tell the router's refusals from handler answers by status and
 * body. The last two tests call serve_with_shutdown on a runtime instead, and learn of success or
 * failure from its result and the captured log.
 */
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "api/api_fixture.hpp"
#include "api/server/api_server.hpp"
#include "api/server/layered_server.hpp"
#include "api/server/serve_api.hpp"
#include "http/h2_test_client.hpp"
#include "http/raw_http_client.hpp"
#include "log/capture_sink.hpp"

namespace corvane::api::testing {
namespace {

using http::testing::fetch;
using http::testing::RawConnection;
using http::testing::RawResponse;

// The route table over real sockets, with every layer in front of it. Handlers are not judged
// here: "served" means the router chose a route, whatever the handler answered.
class ApiRoutingOverHttp : public ApiFixture {
 protected:
  // A failed build is recorded as a test failure and gives a null pointer. The ApiServer is local
  // to this call, so the returned pointer is what keeps the router alive.
  std::shared_ptr<const http::Router> app(server::ApiServerConfig config = {}) {
    server::ApiServer server(std::move(config), engine());
    Result<std::shared_ptr<const http::Router>> built = server.create_app();
    EXPECT_TRUE(built) << built.error();
    return built ? *built : nullptr;
  }
};

// The router's own refusals have empty bodies; a handler's 404 explains itself.
bool is_router_refusal(const RawResponse& answer) {
  // A 404 for an unknown service therefore counts as served, since it comes with a body. A 405
  // counts as a refusal whatever its body.
  return answer.status == 405 || (answer.status == 404 && answer.body.empty());
}

// Sends a HEAD and a GET in one write, so the second answer follows the first directly in the
// stream. The true passed to the first read marks an answer to HEAD, which has no body even if it
// states a length. Returns an empty string on success and stores the answers in head and after;
// either may be empty if reading failed.
std::string head_and_next(std::uint16_t port, const std::string& target, std::optional<RawResponse>& head,
                          std::optional<RawResponse>& after) {
  RawConnection connection(port);
  const std::string request = fmt::format(
      "HEAD {} HTTP/1.1\r\nHost: localhost\r\n\r\nGET /nowhere HTTP/1.1\r\nHost: localhost\r\n\r\n", target);
  if (!connection.send(request)) return "send failed";
  head = connection.read_response(true);
  after = connection.read_response();
  return {};
}

TEST_F(ApiRoutingOverHttp, EveryMethodOfEveryPath) {
  struct PathCase {
    std::string target;
    std::string allow;
  };
  // The allow text serves twice: split up, it says which methods must be served, and whole, it is
  // the exact Allow value of a 405, order included. In a%2Fb the encoded slash stays inside one
  // segment, so the logs route matches, whereas a plain a/b is expected to give 404.
  const std::vector<PathCase> paths = {
      {"/livez", "GET,HEAD"},
      {"/readyz", "GET,HEAD"},
      {"/api/manifest", "GET,HEAD,POST"},
      {"/api/manifest/history", "GET,HEAD"},
      {"/api/manifest/file", "POST"},
      {"/api/manifest/url", "POST"},
      {"/api/manifest/refresh", "POST"},
      {"/api/services/overrides", "GET,HEAD,POST,DELETE"},
      {"/api/services", "GET,HEAD"},
      {"/api/services/web", "GET,HEAD"},
      {"/api/services/web/start", "POST"},
      {"/api/services/web/stop", "POST"},
      {"/api/services/web/restart", "POST"},
      {"/api/services/web/healthcheck", "POST"},
      {"/api/services/web/logs", "GET,HEAD"},
      {"/api/services/a%2Fb/logs", "GET,HEAD"},
      {"/api/orchestrator/status", "GET,HEAD"},
      {"/api/orchestrator/start", "POST"},
      {"/api/orchestrator/stop", "POST"},
      {"/api/orchestrator/restart", "POST"},
      {"/api/orchestrator/reset_database", "POST"},
      {"/api/orchestrator/reset_cache", "POST"},
      {"/api/orchestrator/reset_data", "POST"},
  };
  LayeredServer server(app(), {});
  for (const PathCase& path : paths) {
    const std::vector<std::string> allowed = [&] {
      std::vector<std::string> methods;
      std::string_view rest = path.allow;
      // Cuts off one method per turn: "GET,HEAD" gives GET, then HEAD. At the last one find
      // returns npos, substr takes the whole rest, and the loop ends.
      while (!rest.empty()) {
        const std::size_t comma = rest.find(',');
        methods.emplace_back(rest.substr(0, comma));
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
      }
      return methods;
    }();
    std::optional<unsigned> get_status;
    // GET must stay ahead of HEAD, whose status is compared with the one GET left in get_status.
    // They also run next to each other, before a POST or DELETE can change the engine's state. PUT
    // and PATCH are on no path and test the 405.
    for (const std::string method : {"GET", "HEAD", "POST", "DELETE", "PUT", "PATCH"}) {
      const std::string what = method + " " + path.target;
      const bool served = std::find(allowed.begin(), allowed.end(), method) != allowed.end();
      // Only a served HEAD needs the pipelined check. A refused one falls through to the ordinary
      // 405 checks below.
      if (method == "HEAD" && served) {
        std::optional<RawResponse> head;
        std::optional<RawResponse> after;
        ASSERT_EQ(head_and_next(server.port(), path.target, head, after), "") << what;
        ASSERT_TRUE(head && after) << what;
        EXPECT_NE(head->status, 405u) << what;  // a HEAD answer never has a body: only its status tells
        EXPECT_EQ(head->status, get_status.value_or(0)) << what;
        // Had the HEAD answer carried a body, the next answer could not be read from the stream.
        EXPECT_EQ(after->status, 404u) << what;
        EXPECT_EQ(after->body, "") << what;
        continue;
      }
      const auto answer = fetch(server.port(), method, path.target, {{"Content-Type", "application/json"}});
      ASSERT_TRUE(answer) << what;
      if (served) {
        // The POSTs carry no body, so a handler may well answer with an error. That still counts
        // as served, as long as it is not a 405 or an empty 404.
        EXPECT_FALSE(is_router_refusal(*answer)) << what << " answered " << answer->status;
        if (method == "GET") get_status = answer->status;
      } else {
        EXPECT_EQ(answer->status, 405u) << what;
        EXPECT_EQ(answer->body, "") << what;
        EXPECT_EQ(answer->header("Allow"), path.allow) << what;
      }
    }
  }
}

// Case, a trailing slash, a doubled slash and an extra segment each make another path; nothing is
// normalized or redirected. The missing Allow field sets this 404 apart from a 405, which would
// mean that the path is known.
TEST_F(ApiRoutingOverHttp, PathsMatchOnlyExactly) {
  LayeredServer server(app(), {});
  for (const std::string target :
       {"/", "/nowhere", "/livez/", "/LIVEZ", "/api/services/", "/API/services", "/api/servicesx", "/api/services//logs",
        "/api/services/web/", "/api/services/web/unknown", "/api/services/a/b/logs", "/api/manifest/history/x",
        "/api/orchestrator", "/api/orchestrator/status/"}) {
    for (const std::string method : {"GET", "POST", "DELETE"}) {
      const auto answer = fetch(server.port(), method, target);
      ASSERT_TRUE(answer) << method << " " << target;
      EXPECT_EQ(answer->status, 404u) << method << " " << target;
      EXPECT_EQ(answer->body, "") << method << " " << target;
      EXPECT_EQ(answer->header("Allow"), std::nullopt) << method << " " << target;
    }
  }
}

TEST_F(ApiRoutingOverHttp, SpeaksHttp2ByPriorKnowledgeThroughTheLayers) {
  LayeredServer server(app(), {});
  http::testing::H2Client client(server.port());
  ASSERT_TRUE(client.connected());
  // Four requests are submitted before the client runs, so they share one connection as separate
  // streams. They cover a served route, both router refusals and a refusal by the origin check.
  const std::int32_t probe = client.submit("GET", "/livez", {{"origin", "corvane://localhost"}});
  const std::int32_t missing = client.submit("GET", "/api/services/");
  const std::int32_t wrong = client.submit("DELETE", "/api/services");
  const std::int32_t cross_site = client.submit("POST", "/api/orchestrator/stop", {{"origin", "http://evil.test"}});
  ASSERT_TRUE(client.run_until([&] { return client.all_closed({probe, missing, wrong, cross_site}); }));

  const auto over_http1 = fetch(server.port(), "GET", "/livez");
  ASSERT_TRUE(over_http1);
  // Compared with the HTTP/1.1 answer rather than a fixed number, because the status is the
  // handler's choice and not the subject here.
  EXPECT_EQ(client.stream(probe).status, over_http1->status);
  EXPECT_EQ(client.stream(probe).header("access-control-allow-origin"), "corvane://localhost");
  EXPECT_EQ(client.stream(probe).header("vary"),
            "origin, access-control-request-method, access-control-request-headers");
  EXPECT_EQ(client.stream(missing).status, 404u);
  EXPECT_EQ(client.stream(missing).body, "");
  EXPECT_EQ(client.stream(wrong).status, 405u);
  EXPECT_EQ(client.stream(wrong).header("allow"), "GET,HEAD");
  EXPECT_EQ(client.stream(cross_site).status, 403u);
}

TEST_F(ApiRoutingOverHttp, ServeWithShutdownBindsServesAndDrains) {
  log::CaptureSink capture;
  server::ApiServerConfig config;
  config.bind_address = boost::asio::ip::tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0);
  server::ApiServer api(std::move(config), engine());
  runtime::CancellationToken shutdown;
  std::optional<Result<void>> outcome;
  // The closure has a name because a coroutine lambda reads its captures through it, so it must
  // outlive the task. The runtime is declared after the objects the coroutine refers to and is
  // thus destroyed before them.
  auto serve = [&]() -> boost::asio::awaitable<void> {
    // The call consumes the server, hence the move; api is not used again.
    outcome = co_await std::move(api).serve_with_shutdown(shutdown.cancelled());
  };
  runtime::Runtime runtime;
  auto task = runtime::spawn(runtime.executor(), serve(), "api server");

  // Port 0 was asked for: the start line names the port the system chose.
  const std::string prefix = "Starting Corvane API server on 127.0.0.1:";
  std::optional<std::uint16_t> port;
  ASSERT_TRUE(wait_until([&] {
    for (const std::string& message : capture.messages()) {
      // std::stoul stops at the first character that is not a digit, so the text after the port in
      // the log line does no harm: "49152 (IPv4" gives 49152.
      if (message.starts_with(prefix)) port = static_cast<std::uint16_t>(std::stoul(message.substr(prefix.size())));
    }
    return port.has_value();
  }));
  const auto answer = fetch(*port, "GET", "/api/nowhere");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 404u);
  // The router alone would not send Vary. Its presence shows that serve_with_shutdown put the
  // layers in front.
  EXPECT_TRUE(answer->header("Vary"));

  // Ends the wait that serve_with_shutdown was given. The task must then finish by itself with a
  // success, log the closing line and leave the port refusing connections.
  shutdown.cancel();
  ASSERT_TRUE(wait_until([&] { return task.done(); }));
  ASSERT_TRUE(outcome);
  EXPECT_TRUE(*outcome) << outcome->error();
  EXPECT_TRUE(capture.contains(log::Level::Warn, "API server shut down gracefully"));
  EXPECT_FALSE(RawConnection(*port).connected());
}

TEST_F(ApiRoutingOverHttp, ATakenPortOrAWildcardOriginFailsAtOnce) {
  runtime::Runtime runtime;
  const boost::asio::ip::tcp::endpoint loopback(boost::asio::ip::address_v4::loopback(), 0);
  // Keeps the port occupied for the whole test. Port 0 lets the system pick a free one, and
  // local_endpoint then names it for the servers that are to fail.
  Result<http::Listener> taken = http::Listener::bind(runtime.executor(), loopback);
  ASSERT_TRUE(taken);

  struct Case {
    std::optional<std::string> cors_origins;
    ErrorKind kind;
  };
  // Both cases use the taken port, yet the wildcard one must report Config and not Io. That fixes
  // the order: the configuration is checked before the port is bound.
  for (const Case& c : {Case{std::nullopt, ErrorKind::Io}, Case{"http://a.test, *", ErrorKind::Config}}) {
    log::CaptureSink capture;
    server::ApiServerConfig config;
    config.bind_address = taken->local_endpoint();
    config.cors_origins = c.cors_origins;
    server::ApiServer api(config, engine());
    if (c.kind == ErrorKind::Config) {
      // The wildcard is already reported when the app is built, without serving anything.
      EXPECT_FALSE(api.create_app());
    }
    // The signal never comes: only a failure ends the call.
    runtime::CancellationToken never;
    std::optional<Result<void>> outcome;
    auto serve = [&]() -> boost::asio::awaitable<void> {
      outcome = co_await std::move(api).serve_with_shutdown(never.cancelled());
    };
    // The deadline turns a server that wrongly starts into a failed test instead of one that
    // hangs, since the shutdown signal is not given.
    ASSERT_TRUE(runtime::testing::run_with_deadline(runtime, serve()));
    // The coroutine must have stored a result, and that result must be an error. The order of the
    // two tests keeps an empty optional from being read.
    ASSERT_TRUE(outcome && !*outcome);
    EXPECT_EQ(outcome->error().kind(), c.kind) << outcome->error();
    if (c.kind == ErrorKind::Io) {
      // Part of the system's text for EADDRINUSE, so the cause reaches whoever reads the error.
      EXPECT_NE(outcome->error().to_string().find("in use"), std::string::npos);
    }
    // A start that failed must not leave a line in the log saying that the server is starting.
    for (const log::Event& event : capture.events()) EXPECT_NE(event.target, server::server_log_target);
  }
}

}  // namespace
}  // namespace corvane::api::testing
