/*
 * Runs the blocking download against a local scripted HTTP server and compares the body or the
 * exact error text. Each test first scripts answers by path, then fetches, and some then ask the
 * server how many requests it saw. The failures fall into three kinds with their own wording: no
 * usable answer, a status outside 2xx, and a body that breaks off after the head. Two helpers turn
 * results into text so that the tests can compare plain strings.
 */
#include "utils/downloader/blocking_fetch.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>
#include <string>

#include <gtest/gtest.h>

#include "support/http_test_server.hpp"

namespace corvane::utils::downloader {
namespace {

using corvane::testing::HttpTestServer;
using corvane::testing::ScriptedResponse;
using namespace std::chrono_literals;

// The length is passed along with the pointer, so a zero byte in the body does not end the text
// early.
std::string as_text(const std::vector<std::byte>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// A failure is handed on with its error unchanged, which lets the tests check the wording that the
// downloader itself produced. Tests that wait for a time-out pass a short one in place of the ten
// seconds.
Result<std::string> fetch_text(const std::string& url, std::chrono::milliseconds timeout = 10s) {
  auto fetched = fetch_blocking(url, timeout);
  if (!fetched) return fail(fetched.error());
  return as_text(fetched->body);
}

// An unexpected success becomes a text that matches none of the expected errors, so the comparison
// fails and shows the body that came back.
std::string error_text(const Result<std::string>& result) {
  return result ? "<no error, body: " + *result + ">" : result.error().to_string();
}

// GoogleTest builds a new fixture object for each test, so scripted paths and request counts do
// not carry over from one test to the next.
class DownloaderTest : public ::testing::Test {
 protected:
  HttpTestServer server;
};

TEST_F(DownloaderTest, ReturnsTheBodyOfA2xxAnswer) {
  server.on("/file", {.body = "archive bytes"});
  server.on("/empty", {.body = ""});
  server.on("/created", {.status = 201, .body = "made"});
  server.on("/no-content", {.status = 204});
  EXPECT_EQ(fetch_text(server.url("/file")), "archive bytes");
  EXPECT_EQ(fetch_text(server.url("/empty")), "");
  EXPECT_EQ(fetch_text(server.url("/created")), "made");
  EXPECT_EQ(fetch_text(server.url("/no-content")), "");
}

TEST_F(DownloaderTest, SendsOneGetWithAcceptAnyAndNoUserAgent) {
  server.on("/file", {.body = "x"});
  ASSERT_TRUE(fetch_text(server.url("/file?v=1")));
  // Requests are looked up by path without the query, while the recorded target keeps it.
  const auto requests = server.requests("/file");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/file?v=1");
  EXPECT_EQ(requests[0].header("Accept"), "*/*");
  EXPECT_EQ(requests[0].header("User-Agent"), std::nullopt);
}

TEST_F(DownloaderTest, FollowsRedirectsUpToTen) {
  for (int hop = 0; hop < 10; ++hop) {
    // The status cycles through 301, 302 and 303: hop 0 gives 301, hop 2 gives 303, and hop 9
    // gives 301 again. Ten redirects lead from /hop/0 to /hop/10, exactly the number allowed.
    server.on(fmt::format("/hop/{}", hop), ScriptedResponse::redirect_to(fmt::format("/hop/{}", hop + 1), 301 + hop % 3));
  }
  server.on("/hop/10", {.body = "arrived"});
  server.on("/moved", ScriptedResponse::redirect_to("/hop/10", 308));
  EXPECT_EQ(fetch_text(server.url("/moved")), "arrived");
  EXPECT_EQ(fetch_text(server.url("/hop/0")), "arrived");
  // The fetch of /moved went straight to /hop/10, so only the second fetch passed through here.
  EXPECT_EQ(server.request_count("/hop/0"), 1u);
}

TEST_F(DownloaderTest, RefusesMoreThanTenRedirects) {
  server.on("/loop", ScriptedResponse::redirect_to("/loop"));
  const std::string url = server.url("/loop");
  EXPECT_EQ(error_text(fetch_text(url)),
            fmt::format("Network error: Failed to download from '{}': Maximum (10) redirects followed", url));
  // The first request plus ten followed redirects make eleven; the eleventh answer is another
  // redirect, and it is not followed.
  EXPECT_EQ(server.request_count("/loop"), 11u);
}

TEST_F(DownloaderTest, ReportsAStatusOutside2xxWithoutReadingItsBody) {
  server.on("/missing", {.status = 404, .body = "not here"});
  server.on("/teapot", {.status = 418});
  server.on("/broken", {.status = 500, .body = "oops"});
  // A 304 is not followed even with a Location. If it were, the error would name the 404 of
  // /missing instead.
  server.on("/not-modified", {.status = 304, .headers = {{"Location", "/missing"}}});
  server.on("/moved-without-location", {.status = 302});
  // The head announces a body that never comes: reading it would end in the time-out.
  server.on("/stalled-error", {.status = 503, .body = "0123456789", .body_cut_after = 0});
  struct Case {
    const char* path;
    const char* status;
  };
  for (const Case& c : {Case{"/missing", "404 Not Found"}, Case{"/teapot", "418 I'm a teapot"},
                        Case{"/broken", "500 Internal Server Error"}, Case{"/not-modified", "304 Not Modified"},
                        Case{"/moved-without-location", "302 Found"},
                        Case{"/stalled-error", "503 Service Unavailable"}}) {
    const std::string url = server.url(c.path);
    // The long time-out leaves room for the status to be reported from the head alone. Waiting for
    // the stalled body would give a read failure instead of the 503.
    EXPECT_EQ(error_text(fetch_text(url, 60s)), fmt::format("Network error: HTTP {} from '{}'", c.status, url));
  }
}

TEST_F(DownloaderTest, OnlyTheFinalAnswerOfARedirectChainCounts) {
  server.on("/old", ScriptedResponse::redirect_to("/gone", 301));
  server.on("/gone", {.status = 410});
  // The status comes from the last answer, but the URL in the message is the one the caller asked
  // for.
  EXPECT_EQ(error_text(fetch_text(server.url("/old"))),
            fmt::format("Network error: HTTP 410 Gone from '{}'", server.url("/old")));
}

TEST_F(DownloaderTest, ABodyThatStopsAfterTheHeadIsAReadFailure) {
  // Both answers announce ten bytes and send four. Here the connection stays open and the time-out
  // ends the wait; the next one closes it early.
  server.on("/stall", {.body = "0123456789", .body_cut_after = 4});
  server.on("/cut", {.body = "0123456789", .body_cut_after = 4, .after_cut = ScriptedResponse::AfterCut::close});
  for (const char* path : {"/stall", "/cut"}) {
    const std::string url = server.url(path);
    const std::string text = error_text(fetch_text(url, 300ms));
    // Only the start is compared, because the reason after it differs between a time-out and a
    // closed connection.
    EXPECT_TRUE(text.starts_with(fmt::format("Network error: Failed to read response from '{}': ", url))) << text;
  }
}

TEST_F(DownloaderTest, NoHeadWithinTheTimeOutIsADownloadFailure) {
  server.on("/silent", {.body = "late", .delay_before_head = HttpTestServer::forever});
  const std::string url = server.url("/silent");
  const std::string text = error_text(fetch_text(url, 300ms));
  // With no head received, the text says the download failed, not that reading the response did.
  EXPECT_TRUE(text.starts_with(fmt::format("Network error: Failed to download from '{}': ", url))) << text;
}

TEST_F(DownloaderTest, RefusesEverySchemeButHttpAndHttps) {
  // The scheme rule must hold for redirect targets too, so these two start from an accepted http
  // URL. The error still names that first URL.
  server.on("/to-file", ScriptedResponse::redirect_to("file:///etc/passwd"));
  server.on("/to-ftp", ScriptedResponse::redirect_to(fmt::format("ftp://127.0.0.1:{}/x", server.port())));
  for (const std::string& url : {std::string("ftp://127.0.0.1/archive.tar.gz"), std::string("file:///etc/passwd"),
                                 std::string("gopher://127.0.0.1/"), std::string("127.0.0.1/no-scheme"),
                                 std::string("not a url"), std::string(""), server.url("/to-file"),
                                 server.url("/to-ftp")}) {
    const std::string text = error_text(fetch_text(url));
    EXPECT_TRUE(text.starts_with(fmt::format("Network error: Failed to download from '{}': ", url))) << text;
  }
  EXPECT_EQ(server.request_count("/no-scheme"), 0u);
}

// A socket bound but not listening holds its port, so connecting to it is refused.
class BoundPort {
 public:
  BoundPort() : descriptor_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    // The zeroed address leaves the port at 0, which asks the system to pick a free one.
    // getsockname then reads back which port it chose.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(descriptor_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        getsockname(descriptor_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::system_error(errno, std::generic_category(), "bind");
    }
    port_ = ntohs(address.sin_port);
  }
  ~BoundPort() { close(descriptor_); }
  // A copy would close the same descriptor a second time, so copying is ruled out.
  BoundPort(const BoundPort&) = delete;
  BoundPort& operator=(const BoundPort&) = delete;
  std::uint16_t port() const { return port_; }

 private:
  int descriptor_;
  std::uint16_t port_ = 0;
};

TEST_F(DownloaderTest, ARefusedConnectionIsADownloadFailure) {
  // Must outlive the fetch: once the descriptor is closed, another program could take the port and
  // answer.
  const BoundPort closed;
  const std::string url = fmt::format("http://127.0.0.1:{}/file", closed.port());
  const std::string text = error_text(fetch_text(url));
  EXPECT_TRUE(text.starts_with(fmt::format("Network error: Failed to download from '{}': ", url))) << text;
}

}  // namespace
}  // namespace corvane::utils::downloader
