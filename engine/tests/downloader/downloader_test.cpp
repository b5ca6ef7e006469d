/*
 * Runs the downloader against a local HTTP server whose answers are scripted per path, and
 * compares bodies and error texts with what callers should see. A test scripts its routes first,
 * then starts a fetch as a coroutine and blocks on its future, so the test body reads as plain
 * sequential code. The fixture shares one runtime, client and server among the fetches of a test.
 * Tests that need their own thread counts, a server that dies early or a cancelled fetch build
 * these parts themselves.
 */
#include "downloader/downloader.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/http_test_server.hpp"
#include "support/wait_until.hpp"
#include "runtime/runtime.hpp"
#include "runtime/with_timeout.hpp"

namespace corvane::downloader {
namespace {

using corvane::testing::HttpTestServer;
using corvane::testing::ScriptedResponse;
using namespace std::chrono_literals;

// The length is passed along, so zero bytes in the body survive instead of ending the string.
std::string as_text(const std::vector<std::byte>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// On a strand of its own, as the runtime's cancellation requires.
template <class T>
std::future<T> start(runtime::Runtime& runtime, boost::asio::awaitable<T> operation) {
  // With use_future, an exception that escapes the coroutine is stored in the future and thrown
  // again by get() in finish.
  return boost::asio::co_spawn(boost::asio::make_strand(runtime.executor()), std::move(operation),
                               boost::asio::use_future);
}

// Waits far longer than any fetch here takes, so that a hang fails the test instead of stalling it.
// The time-outs of fetches that must succeed are `patience`: a busy machine may be slow to answer.
template <class T>
T finish(std::future<T> pending) {
  // A future from use_future does not block in its destructor, unlike one from std::async, so the
  // throw below leaves this function at once.
  if (pending.wait_for(corvane::testing::overall_patience) != std::future_status::ready) {
    throw std::runtime_error("the download did not finish");
  }
  return pending.get();
}

// A success is turned into text as well, so a comparison with an expected error fails and shows
// the body that arrived instead.
std::string error_text(const Result<std::string>& result) {
  return result ? "<no error, body: " + *result + ">" : result.error().to_string();
}

// Gives each test a fresh runtime, client and server. Both helpers block until the fetch has its
// result, so the local downloader and the caller's URL stay alive while the coroutine runs to its
// end.
class DownloaderTest : public ::testing::Test {
 protected:
  // A failure to build the downloader and a failure to fetch come back through the same Result, so
  // tests compare one error text for either.
  Result<std::string> fetch_text(const std::string& url, std::chrono::milliseconds timeout = corvane::testing::patience) {
    auto downloader = Downloader::with_timeout(client, timeout);
    if (!downloader) return fail(downloader.error());
    auto fetched = finish(start(runtime, downloader->download_bytes(url)));
    if (!fetched) return fail(fetched.error());
    return as_text(*fetched);
  }

  // Takes the default time-out and the decoding path, where fetch_text takes the raw bytes as they
  // came.
  Result<std::string> fetch_decoded(const std::string& url) {
    auto downloader = Downloader::create(client);
    if (!downloader) return fail(downloader.error());
    return finish(start(runtime, downloader->download_text(url)));
  }

  // The order matters: the client is built on the runtime's executor, so the runtime must be
  // constructed first and destroyed last.
  runtime::Runtime runtime;
  std::shared_ptr<HttpClient> client = HttpClient::create(runtime.executor()).value();
  HttpTestServer server;
};

// Covers more than 200: a 201 with a body and a 204 without one are successes too, and a missing
// body gives an empty string, not an error.
TEST_F(DownloaderTest, ReturnsTheBodyOfA2xxAnswer) {
  server.on("/file", {.body = "archive bytes"});
  server.on("/empty", {.body = ""});
  server.on("/created", {.status = 201, .body = "made"});
  server.on("/no-content", {.status = 204});
  server.on("/slow", {.body = "late", .delay_before_head = 50ms});
  EXPECT_EQ(fetch_text(server.url("/file")), "archive bytes");
  EXPECT_EQ(fetch_text(server.url("/empty")), "");
  EXPECT_EQ(fetch_text(server.url("/created")), "made");
  EXPECT_EQ(fetch_text(server.url("/no-content")), "");
  EXPECT_EQ(fetch_text(server.url("/slow")), "late");
}

// The route is scripted without a query but requested with one. It still matches, and the recorded
// target keeps the query, which shows that the URL is sent unshortened. The nullopt means the
// User-Agent header is absent, not merely empty.
TEST_F(DownloaderTest, SendsOneGetWithAcceptAnyAndNoUserAgent) {
  server.on("/file", {.body = "x"});
  ASSERT_TRUE(fetch_text(server.url("/file?v=1")));
  const auto requests = server.requests("/file");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/file?v=1");
  EXPECT_EQ(requests[0].header("Accept"), "*/*");
  EXPECT_EQ(requests[0].header("User-Agent"), std::nullopt);
}

TEST_F(DownloaderTest, FollowsRedirectsUpToTen) {
  // Hops 0 to 9 each point to the next, so starting at /hop/0 takes exactly ten redirects to reach
  // /hop/10, the most allowed. The status cycles through 301, 302 and 303: hop 4 gives 301 + 4 % 3
  // = 302.
  for (int hop = 0; hop < 10; ++hop) {
    server.on(fmt::format("/hop/{}", hop), ScriptedResponse::redirect_to(fmt::format("/hop/{}", hop + 1), 301 + hop % 3));
  }
  server.on("/hop/10", {.body = "arrived"});
  server.on("/moved", ScriptedResponse::redirect_to("/hop/10", 308));
  EXPECT_EQ(fetch_text(server.url("/moved")), "arrived");
  EXPECT_EQ(fetch_text(server.url("/hop/0")), "arrived");
  EXPECT_EQ(server.request_count("/hop/0"), 1u);
}

TEST_F(DownloaderTest, RefusesMoreThanTenRedirects) {
  server.on("/loop", ScriptedResponse::redirect_to("/loop"));
  const std::string url = server.url("/loop");
  EXPECT_EQ(error_text(fetch_text(url)),
            fmt::format("Network error: Failed to download from '{}': Maximum (10) redirects followed", url));
  // The first request plus ten followed redirects make 11; the redirect in the eleventh answer is
  // the one refused.
  EXPECT_EQ(server.request_count("/loop"), 11u);
}

TEST_F(DownloaderTest, ReportsAStatusOutside2xxWithoutReadingItsBody) {
  server.on("/missing", {.status = 404, .body = "not here"});
  server.on("/teapot", {.status = 418});
  server.on("/broken", {.status = 500, .body = "oops"});
  // A 304 is final even when it carries a Location, so /missing must not be asked for here.
  server.on("/not-modified", {.status = 304, .headers = {{"Location", "/missing"}}});
  // Without a Location there is nowhere to go, so the 302 itself becomes the reported status.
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
    EXPECT_EQ(error_text(fetch_text(url)), fmt::format("Network error: HTTP {} from '{}'", c.status, url));
  }
}

// The status comes from the last answer, 410, while the error names the URL the caller passed in,
// not the one redirected to.
TEST_F(DownloaderTest, OnlyTheFinalAnswerOfARedirectChainCounts) {
  server.on("/old", ScriptedResponse::redirect_to("/gone", 301));
  server.on("/gone", {.status = 410});
  EXPECT_EQ(error_text(fetch_text(server.url("/old"))),
            fmt::format("Network error: HTTP 410 Gone from '{}'", server.url("/old")));
}

// Both bodies end after 4 of 10 bytes. One leaves the connection open until the time-out, the
// other closes it. Since the head had arrived, both must be reported as a failure to read, not as
// a failure to download.
TEST_F(DownloaderTest, ABodyThatStopsAfterTheHeadIsAReadFailure) {
  server.on("/stall", {.body = "0123456789", .body_cut_after = 4});
  server.on("/cut", {.body = "0123456789", .body_cut_after = 4, .after_cut = ScriptedResponse::AfterCut::close});
  for (const char* path : {"/stall", "/cut"}) {
    const std::string url = server.url(path);
    // Long enough for the head to arrive on a busy machine; the body that stops runs into it.
    const std::string text = error_text(fetch_text(url, 5s));
    EXPECT_TRUE(text.starts_with(fmt::format("Network error: Failed to read response from '{}': ", url))) << text;
  }
}

// The counterpart of the stalled body: here not even the head arrives, so the same kind of
// time-out gets the other error prefix. The short limit costs little, as this fetch is never meant
// to succeed.
TEST_F(DownloaderTest, NoHeadWithinTheTimeOutIsADownloadFailure) {
  server.on("/silent", {.body = "late", .delay_before_head = HttpTestServer::forever});
  const std::string url = server.url("/silent");
  const std::string text = error_text(fetch_text(url, 300ms));
  EXPECT_TRUE(text.starts_with(fmt::format("Network error: Failed to download from '{}': ", url))) << text;
}

// The scheme check has to hold for redirect targets as well as for the URL passed in; otherwise a
// server could steer a download to a local file. Even then the error names the URL first asked
// for.
TEST_F(DownloaderTest, RefusesEverySchemeButHttpAndHttps) {
  server.on("/to-file", ScriptedResponse::redirect_to("file:///etc/passwd"));
  server.on("/to-ftp", ScriptedResponse::redirect_to(fmt::format("ftp://127.0.0.1:{}/x", server.port())));
  // The explicit std::string keeps the elements of one type, which the braced list needs to mix
  // literals with the results of server.url.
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
    // Zeroing the address leaves the port at 0, which asks the kernel to pick a free one.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // getsockname runs only after a successful bind and reads back the port the kernel chose. The
    // || stops at the first failure, so errno belongs to the call that failed. A failed socket
    // call shows up here too, since bind rejects the descriptor -1.
    if (bind(descriptor_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        getsockname(descriptor_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::system_error(errno, std::generic_category(), "bind");
    }
    port_ = ntohs(address.sin_port);
  }
  ~BoundPort() { close(descriptor_); }
  // A copy would close the same descriptor twice and give up the port while the other object still
  // counts on it.
  BoundPort(const BoundPort&) = delete;
  BoundPort& operator=(const BoundPort&) = delete;
  std::uint16_t port() const { return port_; }

 private:
  int descriptor_;
  std::uint16_t port_ = 0;
};

TEST_F(DownloaderTest, ARefusedConnectionIsADownloadFailure) {
  // Must live until the fetch is over: once it is destroyed, another process could listen on that
  // port.
  const BoundPort closed;
  const std::string url = fmt::format("http://127.0.0.1:{}/file", closed.port());
  const std::string text = error_text(fetch_text(url));
  EXPECT_TRUE(text.starts_with(fmt::format("Network error: Failed to download from '{}': ", url))) << text;
}

TEST_F(DownloaderTest, DecodesTextByCharsetAndByteOrderMark) {
  using namespace std::string_literals;
  // The body starts with FF FE, the UTF-16 little-endian byte order mark, which has to win over
  // the declared utf-8. The s suffix keeps the zero bytes; as a plain C string the body would end
  // after the "o".
  server.on("/utf16", {.headers = {{"Content-Type", "text/plain; charset=utf-8"}}, .body = "\xFF\xFEo\0k\0"s});
  // In ISO-8859-1 the byte E9 is é, which is C3 A9 in UTF-8.
  server.on("/latin1", {.headers = {{"Content-Type", "application/yaml; charset=ISO-8859-1"}}, .body = "caf\xE9"});
  // With no charset scripted the text is read as UTF-8. FF is never valid there, so it becomes the
  // replacement character U+FFFD, or EF BF BD, instead of failing the download.
  server.on("/plain", {.body = "ok \xFF"});
  server.on("/empty", {.headers = {{"Content-Type", "text/plain; charset=utf-16"}}});
  EXPECT_EQ(fetch_decoded(server.url("/utf16")), "ok");
  EXPECT_EQ(fetch_decoded(server.url("/latin1")), "caf\xC3\xA9");
  EXPECT_EQ(fetch_decoded(server.url("/plain")), "ok \xEF\xBF\xBD");
  EXPECT_EQ(fetch_decoded(server.url("/empty")), "");
  server.on("/missing", {.status = 404});
  EXPECT_EQ(error_text(fetch_decoded(server.url("/missing"))),
            fmt::format("Network error: HTTP 404 Not Found from '{}'", server.url("/missing")));
}

TEST_F(DownloaderTest, TheDefaultIsAThreeHundredSecondTimeOut) {
  const auto by_default = Downloader::create(client);
  ASSERT_TRUE(by_default);
  EXPECT_EQ(by_default->timeout(), std::chrono::seconds(300));
  EXPECT_EQ(by_default, Downloader::with_timeout(client, std::chrono::seconds(300)));
  // Time-outs are rounded up to whole milliseconds: 1500 µs gives 2 ms, where plain truncation
  // would give 1.
  EXPECT_EQ(Downloader::with_timeout(client, std::chrono::microseconds(1500))->timeout(),
            std::chrono::milliseconds(2));
  // Zero becomes the shortest time-out, 1 ms. libcurl itself takes a time-out of 0 to mean no
  // limit at all.
  EXPECT_EQ(Downloader::with_timeout(client, std::chrono::nanoseconds(0))->timeout(), std::chrono::milliseconds(1));
  const auto negative = Downloader::with_timeout(client, std::chrono::seconds(-1));
  ASSERT_FALSE(negative);
  EXPECT_EQ(negative.error().to_string(), "Network error: Failed to create HTTP network client: negative time-out");
  const auto without_client = Downloader::create(nullptr);
  ASSERT_FALSE(without_client);
  EXPECT_EQ(without_client.error().to_string(), "Network error: Failed to create HTTP network client: no HTTP client");
}

TEST(DownloaderConcurrency, WaitingFetchesHoldNoThread) {
  // Far more concurrent fetches than the runtime has threads can all be waiting on the server.
  runtime::Runtime runtime({.io_threads = 2, .blocking_threads = 1});
  const std::size_t fetches = 16;
  HttpTestServer server;
  server.on("/held", {.body = "released"});
  // Held before the fetches start, so that none can be answered early and drop out of the count.
  server.hold("/held");
  const auto client = HttpClient::create(runtime.executor()).value();
  const auto downloader = Downloader::create(client);
  ASSERT_TRUE(downloader);
  std::vector<std::future<Result<std::vector<std::byte>>>> pending;
  for (std::size_t i = 0; i < fetches; ++i) {
    pending.push_back(start(runtime, downloader->download_bytes(server.url("/held"))));
  }
  // The wait succeeds when 16 requests are held at the server together. With 3 threads in the
  // runtime, fetches that each blocked a thread could never get that far.
  EXPECT_TRUE(server.wait_until_held("/held", fetches));
  server.release("/held");
  for (auto& fetch : pending) {
    const auto body = finish(std::move(fetch));
    ASSERT_TRUE(body) << body.error();
    EXPECT_EQ(as_text(*body), "released");
  }
  EXPECT_EQ(server.request_count("/held"), fetches);
}

TEST(DownloaderServerGone, AConnectionLostBeforeTheHeadIsADownloadFailure) {
  runtime::Runtime runtime;
  // Owned through a pointer so that the test can destroy the server while a request is still
  // waiting.
  auto server = std::make_unique<HttpTestServer>();
  server->on("/held", {.body = "never sent"});
  server->hold("/held");
  // Copied out now, because the server no longer exists when the error text is compared.
  const std::string url = server->url("/held");
  const auto client = HttpClient::create(runtime.executor()).value();
  // Ten minutes rule out the fetch's own time-out as the cause of the failure; the lost connection
  // has to end it.
  const auto downloader = Downloader::with_timeout(client, std::chrono::minutes(10));
  ASSERT_TRUE(downloader);
  auto pending = start(runtime, downloader->download_bytes(url));
  // Without this wait the server might be gone before the client connects, which would test a
  // refused connection instead.
  ASSERT_TRUE(server->wait_until_held("/held", 1));
  server.reset();
  const auto fetched = finish(std::move(pending));
  ASSERT_FALSE(fetched);
  EXPECT_TRUE(fetched.error().to_string().starts_with(fmt::format("Network error: Failed to download from '{}': ", url)))
      << fetched.error();
}

TEST(DownloaderCancellation, AnAbandonedFetchLeavesTheClient) {
  runtime::Runtime runtime;
  HttpTestServer server;
  server.on("/stall", {.body = "0123456789", .body_cut_after = 4});
  server.on("/file", {.body = "next"});
  const auto client = HttpClient::create(runtime.executor()).value();
  // Its own time-out would keep the transfer for ten minutes.
  const auto downloader = Downloader::with_timeout(client, std::chrono::minutes(10));
  ASSERT_TRUE(downloader);
  // The outer time-out gives up after 300 ms and cancels the fetch, so the error is that of the
  // wrapper and carries its label, not a network error of the downloader.
  const auto abandoned = finish(start(
      runtime, runtime::with_timeout(downloader->download_bytes(server.url("/stall")), 300ms, "stalled download")));
  ASSERT_FALSE(abandoned);
  EXPECT_EQ(abandoned.error().to_string(), "Operation timed out: stalled download");
  // Polled, since the transfer may leave the client a little after the caller has its answer.
  EXPECT_TRUE(corvane::testing::wait_until([&] { return client->active_transfers() == 0; }));
  // The same client has to stay usable after a transfer was dropped halfway.
  const auto next = finish(start(runtime, downloader->download_bytes(server.url("/file"))));
  ASSERT_TRUE(next) << next.error();
  EXPECT_EQ(as_text(*next), "next");
}

}  // namespace
}  // namespace corvane::downloader
