// The static server over HTTP/2: the same answers as over HTTP/1.1, and large files streamed.

#include <sys/wait.h>
#include <utime.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>

#include <malloc.h>

#if defined(__SANITIZE_ADDRESS__)
// From the sanitizer runtime; its header is not installed with g++ here.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

#include <gtest/gtest.h>

#include "http/curl_cli.hpp"
#include "http/h2_test_client.hpp"
#include "reconciler/static_server/static_server_fixture.hpp"

namespace corvane::reconciler::static_server {
namespace {

using http::testing::CurlAnswer;
using http::testing::H2Client;

// Heap bytes in use in the whole process, the test client's included, so only the difference
// between two readings is of use, and only against a generous bound.
std::size_t allocated_bytes() {
#if defined(__SANITIZE_ADDRESS__)
  // AddressSanitizer puts its own allocator in place of malloc, so glibc's counters would not see
  // these allocations.
  return __sanitizer_get_current_allocated_bytes();
#else
  return mallinfo2().uordblks;
#endif
}

// Adds curl to the static server fixture. Tests call serve() before the first request, since
// curl() connects to port().
class StaticHttp2 : public testing::StaticServerFixture {
 protected:
  // curl with `protocol` ("--http1.1", "--http2-prior-knowledge"...) and the request's headers.
  std::optional<CurlAnswer> curl(const std::string& protocol, const std::string& target,
                                 const std::vector<std::string>& headers) {
    return http::testing::curl_cli(port(), protocol, {.target = target, .headers = headers}, temp_.path());
  }
};

TEST_F(StaticHttp2, AnswersAsOverHttp1) {
  std::string page;
  // The factor 7919 spreads the numbers (0, 919, 838, ...), which repeat after 1000 paragraphs, so
  // the text varies yet compresses well. At about 21 bytes each, some 9,600 paragraphs are
  // written, and i * 7919 stays far within an int.
  for (int i = 0; page.size() < 200'000; ++i) page += "<p>paragraph " + std::to_string(i * 7919 % 1000) + "</p>\n";
  write("main.css", "body{}");
  write("page.html", page);
  std::filesystem::create_directories(content_ / "docs");
  write("docs/index.html", "<h1>docs</h1>");
  const std::filesystem::path dated = content_ / "main.css";
  // One billion seconds after the epoch is Sun, 09 Sep 2001 01:46:40 GMT, the very date sent in
  // the If-Modified-Since row. An equal time counts as not modified, hence the 304; the file's
  // natural, later time would give 200.
  const utimbuf times{1'000'000'000, 1'000'000'000};
  ASSERT_EQ(::utime(dated.c_str(), &times), 0);
  serve({.root_path = "/app"});

  struct Row {
    std::string name;
    std::string target;
    std::vector<std::string> headers;
    unsigned status;
  };
  // A range counts from zero and includes both ends, so bytes=1-3 selects "ody" from "body{}".
  const std::vector<Row> rows = {
      {"a file", "/app/main.css", {}, 200},
      {"a range", "/app/main.css", {"Range: bytes=1-3"}, 206},
      {"not modified", "/app/main.css", {"If-Modified-Since: Sun, 09 Sep 2001 01:46:40 GMT"}, 304},
      {"a directory without its slash, under the prefix", "/app/docs?x=1", {}, 307},
      {"gzip on the way", "/app/page.html", {"Accept-Encoding: gzip"}, 200},
      {"brotli on the way", "/app/page.html", {"Accept-Encoding: br"}, 200},
      {"dot segments", "/app/../outside/secret.txt", {}, 404},
      {"encoded dot segments", "/app/%2e%2e/%2E%2E/outside/secret.txt", {}, 404},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::optional<CurlAnswer> one = curl("--http1.1", row.target, row.headers);
    std::optional<CurlAnswer> two = curl("--http2-prior-knowledge", row.target, row.headers);
    ASSERT_TRUE(one && two);
    EXPECT_EQ(one->exit_code, 0);
    EXPECT_EQ(two->exit_code, 0);
    // Without this check a fall back to HTTP/1.1 would go unnoticed, as the row would compare
    // HTTP/1.1 with itself.
    EXPECT_TRUE(two->status_line.starts_with("HTTP/2 ")) << two->status_line;
    EXPECT_EQ(one->status, row.status);
    EXPECT_EQ(two->status, row.status);
    EXPECT_EQ(one->body, two->body);
    // One search serves both answers, as the bodies were just compared.
    EXPECT_EQ(two->body.find(testing::kSecret), std::string::npos);
    EXPECT_EQ(http::testing::curl_cli_comparable(one->headers), http::testing::curl_cli_comparable(two->headers));
  }
}

TEST_F(StaticHttp2, AnswersAnUpgradeRequestInHttp1) {
  write("index.html", "<h1>home</h1>");
  serve({});
  const std::vector<std::vector<std::string>> asks = {
      {"Connection: Upgrade, HTTP2-Settings", "Upgrade: h2c", "HTTP2-Settings: AAMAAABkAAQCAAAAAAIAAAAA"},
      {"Connection: Upgrade", "Upgrade: websocket", "Sec-WebSocket-Version: 13", "Sec-WebSocket-Key: dGhlIHNhbXBsZQ=="},
  };
  for (const auto& headers : asks) {
    // The second header is the Upgrade line, which names the protocol in a failure message.
    SCOPED_TRACE(headers[1]);
    std::optional<CurlAnswer> answer = curl("--http1.1", "/index.html", headers);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->exit_code, 0);
    EXPECT_TRUE(answer->status_line.starts_with("HTTP/1.1 200")) << answer->status_line;
    EXPECT_EQ(answer->body, "<h1>home</h1>");
    EXPECT_FALSE(answer->headers.contains("upgrade"));
  }
  // curl's own h2c upgrade attempt stays in HTTP/1.1.
  std::optional<CurlAnswer> attempt = curl("--http2", "/index.html", {});
  ASSERT_TRUE(attempt);
  EXPECT_EQ(attempt->exit_code, 0);
  EXPECT_TRUE(attempt->status_line.starts_with("HTTP/1.1 200")) << attempt->status_line;
}

TEST_F(StaticHttp2, PathsWithDotSegmentsServeNothingOutsideTheContent) {
  write("index.html", "<h1>home</h1>");
  serve({});
  H2Client client(port());
  std::vector<std::int32_t> ids;
  for (const char* path : {"/../outside/secret.txt", "/%2e%2e/outside/secret.txt", "/..%2foutside%2fsecret.txt",
                           "/a/../../outside/secret.txt", "/%2E%2E%2Foutside/secret.txt"}) {
    ids.push_back(client.submit("GET", path));
  }
  ASSERT_TRUE(client.run_until([&] { return client.all_closed(ids); }));
  for (std::int32_t id : ids) {
    EXPECT_EQ(client.stream(id).status, 404u) << id;
    EXPECT_EQ(client.stream(id).body.find(testing::kSecret), std::string::npos);
  }
}

TEST_F(StaticHttp2, StreamsLargeFilesWithoutACopyPerStream) {
  std::string file(1 << 20, '\0');
  std::minstd_rand random(42);
  // A fixed seed gives the same bytes on each run, and noise makes a lost, repeated or misplaced
  // piece show up in the comparison at the end.
  for (char& byte : file) byte = static_cast<char>(random());
  write("large.bin", file);
  serve({});

  // The client reads no more than its first windows, so every response waits, submitted, for the
  // socket: a server that held a copy of the file per stream would hold 64 MiB now.
  H2Client client(port(), {.window_updates = false});
  const std::size_t before = allocated_bytes();
  std::vector<std::int32_t> ids;
  for (int i = 0; i < 64; ++i) ids.push_back(client.submit("GET", "/large.bin"));
  // Waits for the response headers alone: with the windows left shut the 1 MiB bodies cannot
  // finish, so all_closed would not come true here.
  ASSERT_TRUE(client.run_until([&] {
    return std::all_of(ids.begin(), ids.end(), [&](std::int32_t id) { return client.stream(id).status.has_value(); });
  }));
  const std::size_t during = allocated_bytes();
  // The bound of 16 MiB leaves 256 KiB for each of the 64 streams, a quarter of the file. The
  // subtraction in the message is evaluated only on failure, when during is the larger.
  EXPECT_LT(during, before + (16u << 20)) << "allocated " << (during - before) << " bytes more";

  // Must come before the wait below, as the bodies are held back until the client grants more
  // window.
  client.open_windows();
  ASSERT_TRUE(client.run_until([&] { return client.all_closed(ids); }));
  for (std::int32_t id : ids) {
    EXPECT_EQ(client.stream(id).status, 200u);
    EXPECT_EQ(client.stream(id).header("content-length"), std::to_string(file.size()));
    // EXPECT_TRUE keeps a mismatch from printing two bodies of 1 MiB.
    EXPECT_TRUE(client.stream(id).body == file) << "stream " << id << " differs";
  }
}

}  // namespace
}  // namespace corvane::reconciler::static_server
