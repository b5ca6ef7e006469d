// The API's answers are the same whichever way HTTP reaches it: HTTP/1.1, HTTP/2 by prior
// knowledge, and HTTP/2 after an h2c upgrade, which only a body-less request gets.

#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api/api_fixture.hpp"
#include "api/server/api_server.hpp"
#include "api/server/layered_server.hpp"
#include "api/server/test_routes.hpp"
#include "http/curl_cli.hpp"
#include "http/h2_test_client.hpp"
#include "http/raw_http_client.hpp"
#include "http/headers.hpp"
#include "support/temp_dir.hpp"

namespace corvane::api::testing {
namespace {

using http::testing::CurlAnswer;
using http::testing::CurlRequest;

// 10 MiB, or 10485760 bytes. The oversized upload below is one byte longer and must draw a 413.
constexpr std::size_t kApiBodyLimit = 10 * 1024 * 1024;

// Builds the real app on the fixture's engine and supplies the HTTP/2 upload that curl cannot
// report on. Its answers take the same CurlAnswer shape, so one loop can compare the three ways
// in.
class ApiOverEveryProtocol : public ApiFixture {
 protected:
  // Uses EXPECT because a GoogleTest ASSERT cannot return from a function with a result; on
  // failure the caller gets a null pointer. The ApiServer ends with this call, while the router
  // lives on through the shared pointer.
  std::shared_ptr<const http::Router> keyed_app() {
    server::ApiServerConfig config;
    config.api_key = "k";
    server::ApiServer server(std::move(config), engine());
    Result<std::shared_ptr<const http::Router>> built = server.create_app();
    EXPECT_TRUE(built) << built.error();
    return built ? *built : nullptr;
  }

  // An upload over HTTP/2 by prior knowledge, through the tests' own client: the answer to one
  // over the limit ends the stream with RST_STREAM NO_ERROR while the upload goes on, as HTTP/2
  // allows, and curl 7.88 then fails before it shows the answer it has (exit 92).
  static std::optional<CurlAnswer> h2_upload(std::uint16_t port, const CurlRequest& request) {
    http::testing::H2Client client(port);
    http::testing::H2Client::Fields fields;
    // Turns curl-style lines into field pairs, so "X-API-Key: k" becomes "x-api-key" and "k".
    // HTTP/2 requires field names in lower case. A colon is expected in each line.
    for (const std::string& header : request.headers) {
      const std::size_t colon = header.find(':');
      std::string name = header.substr(0, colon);
      std::string value(http::trim_optional_whitespace(std::string_view(header).substr(colon + 1)));
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      // curl's way to send no Expect; meaningless in HTTP/2.
      if (name != "expect") fields.emplace_back(std::move(name), std::move(value));
    }
    // The request must have a body file, since the optional is dereferenced unchecked. The caller
    // comes here only for rows that have one.
    const std::string body = http::testing::curl_cli_read_file(*request.body_file);
    fields.emplace_back("content-length", std::to_string(body.size()));
    const std::int32_t id = client.submit(request.method, request.target, fields, body);
    // Waits for the answer and not for the upload to end, because a 413 may arrive while the body
    // is still being sent. No status within the wait gives nullopt.
    if (!client.run_until([&] { return client.answered(id); }) || !client.stream(id).status) return std::nullopt;
    CurlAnswer answer;
    answer.status = *client.stream(id).status;
    // HTTP/2 has no status line, so one is made up in the form the test checks, such as "HTTP/2
    // 413".
    answer.status_line = "HTTP/2 " + std::to_string(answer.status);
    for (const auto& [name, value] : client.stream(id).headers) answer.headers[name] = value;
    answer.body = client.stream(id).body;
    return answer;
  }

  // Holds the oversized upload and is handed to curl_cli as its directory.
  corvane::testing::TempDir scratch_{"corvane-api-protocols"};
};

// The body is read before the time-out layer runs, so its own deadline answers a stalled one.
TEST_F(ApiOverEveryProtocol, AManifestBodyThatStallsIsAnswered408) {
  server::ApiServerLimits limits;
  // Shortened to 300 ms so the stall ends quickly; the request time-out is left at its default.
  limits.deadlines.body = std::chrono::milliseconds(300);
  server::ApiServerConfig config;
  server::ApiServer server(std::move(config), engine());
  Result<std::shared_ptr<const http::Router>> app = server.create_app();
  ASSERT_TRUE(app) << app.error();
  LayeredServer api(*app, limits);

  http::testing::RawConnection h1(api.port());
  // Four bytes arrive of the 100 declared, so the server goes on waiting for the rest until the
  // body deadline passes.
  ASSERT_TRUE(h1.send("POST /api/manifest HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\n"
                      "Content-Length: 100\r\n\r\n{\"ve"));
  const auto answer = h1.read_response(false, std::chrono::seconds(10));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 408u);
  // The remaining 96 bytes could still come and would be read as the start of another request, so
  // the connection cannot be used again.
  EXPECT_TRUE(h1.closed_by_server());

  http::testing::H2Client h2(api.port());
  const std::int32_t id = h2.submit("POST", "/api/manifest",
                                    {{"content-type", "application/json"}, {"content-length", "100"}},
                                    std::string("{\"ve"), false);
  ASSERT_TRUE(h2.run_until([&] { return h2.answered(id); }));
  // The same stall on an HTTP/2 stream gets the same status. Streams have their own framing, so
  // nothing is asked here about the connection closing.
  EXPECT_EQ(h2.stream(id).status, 408u);
}

// Sends each row three times and takes the HTTP/1.1 answer as the measure: status, body and
// comparable headers must agree with it. The rows draw their answers from different places, among
// them a handler, the router, the key check, the origin and host checks, the time-out and the body
// limit.
TEST_F(ApiOverEveryProtocol, AnswersAlike) {
  LayeredServer api(keyed_app(), {});
  // The time-out seam: a handler that never finishes, behind the layers with a short limit.
  Gate never;
  http::Router slow_router;
  slow_router.route("/slow", "GET", never.handler());
  server::ApiServerLimits short_limit;
  short_limit.request_timeout = std::chrono::milliseconds(50);
  LayeredServer slow(std::move(slow_router), {}, short_limit);

  const std::filesystem::path oversized = scratch_.path() / "oversized.json";
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // curl or the HTTP/2 client opens the file.
  std::ofstream(oversized, std::ios::binary) << std::string(kApiBodyLimit + 1, ' ');

  const std::string key = "X-API-Key: k";
  const std::string ours = "Origin: corvane://localhost";
  // The names in shows are in lower case because they are looked up as they stand in the answer's
  // header map.
  struct Row {
    std::string name;
    CurlRequest request;
    unsigned status;
    bool on_slow_server = false;
    std::map<std::string, std::string> shows = {};  // fields the answer must have
  };
  const std::vector<Row> rows = {
      {"204", {.target = "/api/services/overrides", .headers = {key, ours}, .method = "DELETE"}, 204},
      {"a handler's 404", {.target = "/api/services/nope", .headers = {key}}, 404},
      {"the router's 404", {.target = "/nowhere", .headers = {key, ours}}, 404},
      {"405 with Allow", {.target = "/api/services", .headers = {key}, .method = "DELETE"}, 405, false,
       {{"allow", "GET,HEAD"}}},
      {"401 without the key", {.target = "/api/services", .headers = {ours}}, 401},
      {"403 for a cross-site write",
       {.target = "/api/orchestrator/stop", .headers = {key, "Origin: http://evil.test"}, .method = "POST"}, 403},
      {"403 for a foreign Host", {.target = "/livez", .headers = {key, "Host: evil.test"}}, 403},
      {"408", {.target = "/slow", .headers = {ours}}, 408, true},
      {"413",
       {.target = "/api/services/overrides",
        .headers = {key, "Content-Type: application/json", "Expect:"},
        .method = "POST",
        .body_file = oversized},
       413},
      {"HEAD", {.target = "/api/services", .headers = {key, ours}, .method = "HEAD"}, 200},
      {"GET", {.target = "/api/services", .headers = {key, ours}}, 200, false,
       {{"access-control-allow-origin", "corvane://localhost"}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Only the 408 row goes to the slow server. The others need the real app with its routes and
    // key.
    const std::uint16_t port = row.on_slow_server ? slow.port() : api.port();
    std::optional<CurlAnswer> one = http::testing::curl_cli(port, "--http1.1", row.request, scratch_.path());
    std::optional<CurlAnswer> prior =
        row.request.body_file ? h2_upload(port, row.request)
                              : http::testing::curl_cli(port, "--http2-prior-knowledge", row.request, scratch_.path());
    std::optional<CurlAnswer> upgraded = http::testing::curl_cli(port, "--http2", row.request, scratch_.path());
    // Checked before the three optionals are dereferenced. A missing answer ends the whole test,
    // not just this row.
    ASSERT_TRUE(one && prior && upgraded);
    for (const CurlAnswer* answer : {&*one, &*prior, &*upgraded}) EXPECT_EQ(answer->exit_code, 0);
    // Indexing the map gives an empty string for an absent field, so a missing one shows up as a
    // mismatch. The other two answers are covered by the comparison with this one.
    for (const auto& [name, value] : row.shows) EXPECT_EQ(one->headers[name], value) << name;
    EXPECT_TRUE(one->status_line.starts_with("HTTP/1.1 ")) << one->status_line;
    EXPECT_TRUE(prior->status_line.starts_with("HTTP/2 ")) << prior->status_line;
    // A request with a body stays in HTTP/1.1.
    const char* upgraded_version = row.request.body_file ? "HTTP/1.1 " : "HTTP/2 ";
    EXPECT_TRUE(upgraded->status_line.starts_with(upgraded_version)) << upgraded->status_line;
    for (const CurlAnswer* answer : {&*one, &*prior, &*upgraded}) {
      EXPECT_EQ(answer->status, row.status) << answer->status_line;
      EXPECT_EQ(answer->body, one->body) << answer->status_line;
      EXPECT_EQ(http::testing::curl_cli_comparable(answer->headers), http::testing::curl_cli_comparable(one->headers))
          << answer->status_line;
    }
  }
  // Opens the gate while the slow server still exists. Locals are destroyed in reverse order, so
  // that server goes before the gate its handler came from.
  never.open.set();
}

}  // namespace
}  // namespace corvane::api::testing
