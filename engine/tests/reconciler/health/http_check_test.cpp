/*
 * Drives the HTTP health check against a scripted local server and compares the resulting reasons
 * and log events with fixed texts. Tests script a path first and then run a check whose URL is
 * built from the instance's port; where a refused or malformed URL is needed, it is handed to
 * check_http directly. Scripting a path again replaces its earlier answer, which several tests use
 * to run two checks on one URL. The checker inherited from the fixture has no HTTP client, so
 * every check here must go through http_checker.
 */
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "reconciler/health/health_fixture.hpp"
#include "reconciler/health/loopback_listener.hpp"
#include "support/http_test_server.hpp"
#include "downloader/http_client.hpp"

namespace corvane::reconciler::health {
namespace {

using namespace std::chrono_literals;
using corvane::testing::HttpTestServer;
using corvane::testing::ScriptedResponse;
using testing::binary_instance;
using testing::closed_port;
using testing::events_named;
using testing::HealthFixture;
using testing::reason_of;
using testing::patient_timeout;
using testing::settings;

class HttpCheck : public HealthFixture {
 protected:
  // The runtime belongs to the base class and thus exists before the client that takes its
  // executor.
  HttpCheck() : client(downloader::HttpClient::create(runtime.executor()).value()) {}

  // Through the runner, as the reconcile loop calls it: the URL is built from the instance's port.
  HealthStatus check(std::string endpoint, std::optional<std::vector<std::uint16_t>> expected_status,
                     std::string timeout = patient_timeout()) {
    auto config = settings(manifest::HttpCheck{std::move(endpoint), std::move(expected_status)}, std::move(timeout));
    Result<HealthInfo> health = run(http_checker.check(binary_instance(server.port()), config));
    // An error is recorded as a test failure and then turned into an unknown status, so the caller
    // can go on comparing and report its own mismatch too.
    EXPECT_TRUE(health) << health.error();
    return health ? health->status : HealthStatus::unknown();
  }

  HttpTestServer server;
  std::shared_ptr<downloader::HttpClient> client;
  // Must stay below the client: members are initialised in the order of their declaration, and
  // this one takes the client as an argument.
  HealthChecker http_checker{client, runtime.blocking_pool(), clock};
};

TEST_F(HttpCheck, JudgesTheFinalStatusCode) {
  server.on("/ok", {.status = 200});
  server.on("/empty", {.status = 204});
  server.on("/broken", {.status = 500, .body = "boom"});
  server.on("/moved", ScriptedResponse::redirect_to("/ok", 301));
  using Codes = std::vector<std::uint16_t>;
  struct Case {
    const char* endpoint;
    std::optional<Codes> expected;
    std::string reason;
  };
  // Without a list of codes 200 passes but 204 does not. An empty list is not the same as none: it
  // accepts nothing, not even 200. Redirects are followed before judging, so "/moved" counts as
  // the 200 of "/ok", and expecting its own 301 fails.
  const Case cases[] = {
      {"/ok", std::nullopt, "<healthy>"},
      {"/empty", std::nullopt, "Unexpected HTTP status: 204"},
      {"/empty", Codes{200, 204}, "<healthy>"},
      {"/broken", Codes{200, 204}, "Unexpected HTTP status: 500"},
      {"/ok", Codes{}, "Unexpected HTTP status: 200"},
      {"/moved", std::nullopt, "<healthy>"},
      {"/moved", Codes{301}, "Unexpected HTTP status: 200"},
      {"/unscripted", std::nullopt, "Unexpected HTTP status: 404"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.endpoint << " " << c.reason);
    EXPECT_EQ(reason_of(check(c.endpoint, c.expected)), c.reason);
  }
  // The redirected checks reach "/ok" as well, so the number of requests is left open and only the
  // first one is examined.
  const std::vector<corvane::testing::RecordedRequest> requests = server.requests("/ok");
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].header("Accept"), "*/*");
}

TEST_F(HttpCheck, EventsNameTheUrlAndCodes) {
  server.on("/health", {.status = 503});
  check("/health", std::vector<std::uint16_t>{200, 204});
  auto performing = events_named(capture, "Performing HTTP health check");
  ASSERT_EQ(performing.size(), 1u);
  EXPECT_EQ(performing[0].field("url"), fmt::format("http://localhost:{}/health", server.port()));
  auto failed = events_named(capture, "HTTP health check failed: unexpected status code");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].level, log::Level::Warn);
  EXPECT_EQ(failed[0].field("status_code"), "503");
  EXPECT_EQ(failed[0].field("expected"), "[200, 204]");
  // The second check runs on the same path with a new answer, and its events join those of the
  // first in the capture. The counts above are taken before it for that reason.
  server.on("/health", {.status = 200});
  check("/health", std::nullopt);
  auto passed = events_named(capture, "HTTP health check passed");
  ASSERT_EQ(passed.size(), 1u);
  EXPECT_EQ(passed[0].level, log::Level::Info);
  EXPECT_EQ(passed[0].field("status_code"), "200");
}

TEST_F(HttpCheck, RedirectChainLongerThanTenFails) {
  // Scripts eleven redirects, from hop0 to hop1 and so on up to hop10 to hop11.
  for (int i = 0; i < 11; ++i) server.on(fmt::format("/hop{}", i), ScriptedResponse::redirect_to(fmt::format("/hop{}", i + 1)));
  server.on("/hop11", {.status = 200});
  // Turns hop10 into the end of the chain for now, which leaves exactly ten redirects, hop0 to
  // hop9.
  server.on("/hop10", {.status = 200});
  EXPECT_EQ(reason_of(check("/hop0", std::nullopt)), "<healthy>") << "ten redirects are followed";
  // With hop10 redirecting again the chain has eleven redirects. It fails although hop11 would
  // answer 200, so the limit lies between ten and eleven.
  server.on("/hop10", ScriptedResponse::redirect_to("/hop11"));
  EXPECT_TRUE(reason_of(check("/hop0", std::nullopt)).starts_with("Request failed: "));
}

TEST_F(HttpCheck, HangingServerIsCutAtTheTimeout) {
  // Not even the status line is sent, so there is no code to judge and only the time limit can end
  // the check.
  server.on("/health", {.status = 200, .delay_before_head = HttpTestServer::forever});
  EXPECT_EQ(reason_of(check("/health", std::nullopt, "300ms")), "Request timed out");
  auto timed_out = events_named(capture, "HTTP health check timed out");
  ASSERT_EQ(timed_out.size(), 1u);
  EXPECT_EQ(timed_out[0].level, log::Level::Error);
  EXPECT_EQ(timed_out[0].field("timeout_ms"), "300");
}

TEST_F(HttpCheck, BodyIsNeverWaitedFor) {
  // The head arrives, the body never ends: the status alone decides.
  server.on("/health", {.status = 200, .body = std::string(1 << 20, 'x'), .body_cut_after = 10});
  // The server promises 1 MiB and stops after 10 bytes. A check that read the body to its end
  // could not report a plain healthy status here.
  EXPECT_EQ(reason_of(check("/health", std::nullopt)), "<healthy>");
  server.on("/health", {.status = 500, .body = std::string(1 << 20, 'x'), .body_cut_after = 10});
  EXPECT_EQ(reason_of(check("/health", std::nullopt)), "Unexpected HTTP status: 500");
}

TEST_F(HttpCheck, RequestFailuresCarryTheClientsText) {
  const std::uint16_t closed = closed_port();
  // The first URL meets a refused connection. The second lacks the slash before the path, so with
  // port 8080 it would read "localhost:8080health", which has no valid port number.
  for (const std::string& url : {fmt::format("http://localhost:{}/health", closed),
                                 fmt::format("http://localhost:{}health", server.port())}) {
    SCOPED_TRACE(url);
    // The instance needs no port because the URL is passed in ready-made.
    Result<HealthStatus> status = run(http_checker.check_http(binary_instance(), url, {200}, corvane::testing::patience));
    EXPECT_TRUE(reason_of(status).starts_with("Request failed: "));
  }
  auto failed = events_named(capture, "HTTP health check failed");
  // One event for each URL, whether the request failed while connecting or could not be made from
  // the URL.
  ASSERT_EQ(failed.size(), 2u);
  EXPECT_EQ(failed[0].level, log::Level::Error);
  EXPECT_FALSE(failed[0].field("error")->empty());
}

// The server is running and could answer, so a request count of zero shows that the check stopped
// for want of a port and not because nobody listened.
TEST_F(HttpCheck, NoPortMeansNoRequest) {
  Result<HealthInfo> health =
      run(http_checker.check(binary_instance(), settings(manifest::HttpCheck{"/health", std::nullopt})));
  ASSERT_TRUE(health);
  // Nothing to check fails nobody.
  EXPECT_EQ(reason_of(health->status), "<unknown: No HTTP endpoint configured>");
  EXPECT_EQ(health->consecutive_failures, 0u);
  EXPECT_EQ(events_named(capture, "No HTTP endpoint configured for health check")[0].level, log::Level::Warn);
  EXPECT_EQ(server.request_count("/health"), 0u);
}

}  // namespace
}  // namespace corvane::reconciler::health
