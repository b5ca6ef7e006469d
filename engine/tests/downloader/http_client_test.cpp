/*
 * Exercises the libcurl-based client beneath the downloader, for fetches that want just the status
 * and for bodies handed piece by piece to a consumer coroutine. Results have two levels: the outer
 * error means that no usable answer came, while trouble after the head is stored inside the answer
 * as a read failure or a consumer failure. The tests also watch the count of active transfers,
 * which has to return to zero after success, failure and cancellation. Requests held at the server
 * make the moments in between observable.
 */
#include "downloader/http_client.hpp"

#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/http_test_server.hpp"
#include "support/wait_until.hpp"
#include "runtime/runtime.hpp"
#include "runtime/spawn.hpp"

namespace corvane::downloader {
namespace {

using corvane::testing::HttpTestServer;
using corvane::testing::patience;
using corvane::testing::ScriptedResponse;
using corvane::testing::wait_until;
using namespace std::chrono_literals;

using StatusOutcome = tl::expected<std::uint16_t, HttpFailure>;
using FetchOutcome = tl::expected<HttpAnswer, HttpFailure>;

// Each operation gets a strand of its own, so separate fetches may run in parallel while the steps
// of one never overlap.
template <class T>
std::future<T> start(runtime::Runtime& runtime, boost::asio::awaitable<T> operation) {
  return boost::asio::co_spawn(boost::asio::make_strand(runtime.executor()), std::move(operation),
                               boost::asio::use_future);
}

// The time-outs of fetches that must succeed are `patience`: a busy machine may be slow to answer.
template <class T>
T finish(std::future<T> pending) {
  if (pending.wait_for(corvane::testing::overall_patience) != std::future_status::ready) {
    throw std::runtime_error("the fetch did not finish");
  }
  return pending.get();
}

// Linux lists one directory per thread of the process under /proc/self/task. The count covers the
// whole process, so threads of the test server are included.
std::size_t thread_count() {
  std::size_t threads = 0;
  for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task")) ++threads;
  return threads;
}

class HttpClientTest : public ::testing::Test {
 protected:
  // Blocks until the status is known; the defaults suit a fetch that should succeed, and tests
  // shorten the time-out or the redirect limit to provoke a failure.
  StatusOutcome status_of(const std::string& url, std::chrono::nanoseconds timeout = patience, long redirects = 10) {
    return finish(start(runtime, client->fetch_status(url, timeout, redirects)));
  }

  // The client runs on this runtime's executor, so the runtime has to be declared first and
  // thereby outlive it.
  runtime::Runtime runtime;
  std::shared_ptr<HttpClient> client = HttpClient::create(runtime.executor()).value();
  HttpTestServer server;
};

TEST_F(HttpClientTest, FetchStatusAnswersTheFinalStatusWithoutReadingTheBody) {
  server.on("/ok", {.body = "fine"});
  // At this level a 404 is a successful outcome with the value 404; turning it into an error is
  // left to the caller.
  server.on("/missing", {.status = 404});
  // Heads that announce bodies which never come: reading them would run into the time-out.
  server.on("/stalled-ok", {.body = "0123456789", .body_cut_after = 0});
  server.on("/stalled-error", {.status = 503, .body = "0123456789", .body_cut_after = 0});
  // The reported status is that of the redirect's target, so /moved must give 204 and not 301.
  server.on("/moved", ScriptedResponse::redirect_to("/no-content", 301));
  server.on("/no-content", {.status = 204});
  const std::pair<const char*, std::uint16_t> cases[] = {
      {"/ok", 200}, {"/missing", 404}, {"/stalled-ok", 200}, {"/stalled-error", 503}, {"/moved", 204},
  };
  for (const auto& [path, status] : cases) {
    const StatusOutcome outcome = status_of(server.url(path));
    ASSERT_TRUE(outcome) << path << ": " << outcome.error().message;
    EXPECT_EQ(*outcome, status) << path;
  }
}

TEST_F(HttpClientTest, FetchStatusFailuresSayWhetherTheTimeOutPassed) {
  server.on("/silent", {.delay_before_head = HttpTestServer::forever});
  server.on("/a", ScriptedResponse::redirect_to("/b"));
  server.on("/b", ScriptedResponse::redirect_to("/c"));
  server.on("/c", {.body = "end"});
  server.on("/to-file", ScriptedResponse::redirect_to("file:///etc/passwd"));

  const StatusOutcome silent = status_of(server.url("/silent"), 200ms);
  ASSERT_FALSE(silent);
  EXPECT_TRUE(silent.error().timed_out);
  EXPECT_FALSE(silent.error().message.empty());

  // From /a to /c takes two redirects, so a limit of 2 is just enough. With a limit of 1 the
  // client follows the one to /b and refuses the next.
  EXPECT_EQ(status_of(server.url("/a"), patience, 2), StatusOutcome(200));
  const StatusOutcome too_long = status_of(server.url("/a"), patience, 1);
  ASSERT_FALSE(too_long);
  EXPECT_FALSE(too_long.error().timed_out);
  EXPECT_EQ(too_long.error().message, "Maximum (1) redirects followed");

  // A refused scheme, whether asked for directly or reached by a redirect, and an unusable URL
  // must not look like time-outs to a caller that treats those differently.
  for (const std::string& url : {server.url("/to-file"), std::string("ftp://127.0.0.1/x"), std::string("no url")}) {
    const StatusOutcome refused = status_of(url);
    ASSERT_FALSE(refused) << url;
    EXPECT_FALSE(refused.error().timed_out) << url;
  }
}

TEST_F(HttpClientTest, IgnoresTheProxyOfTheEnvironment) {
  server.on("/ok", {.body = "fine"});
  // A proxy that would refuse every connection.
  setenv("http_proxy", "http://127.0.0.1:1", 1);
  setenv("HTTP_PROXY", "http://127.0.0.1:1", 1);
  const StatusOutcome outcome = status_of(server.url("/ok"));
  // Cleared before the check, since the environment belongs to the whole process and would carry
  // over into later tests.
  unsetenv("http_proxy");
  unsetenv("HTTP_PROXY");
  EXPECT_EQ(outcome, StatusOutcome(200));
}

// Takes pieces slowly, so the transfer has to wait for it.
boost::asio::awaitable<Result<void>> take_slowly(std::vector<std::string>& pieces, std::string piece) {
  // The timer runs on the coroutine's own executor, so the pause suspends the coroutine without
  // blocking a thread. The piece is taken by value because it has to survive that suspension.
  boost::asio::steady_timer pause(co_await boost::asio::this_coro::executor, 1ms);
  co_await pause.async_wait(boost::asio::use_awaitable);
  pieces.push_back(std::move(piece));
  co_return Result<void>{};
}

TEST(HttpClientPieces, ASlowConsumerGetsTheWholeBodyInBoundedPieces) {
  runtime::Runtime runtime;
  const std::size_t piece_size = 4096;
  // The most libcurl hands its write callback at once.
  const std::size_t curl_block = 16 * 1024;
  const auto client = HttpClient::create(runtime.executor(), {.piece_size = piece_size}).value();
  HttpTestServer server;
  std::string body(1 << 20, '\0');
  // The letters repeat every 26 bytes, and 4096 is not a multiple of 26 (4096 % 26 = 14), so two
  // swapped pieces of that size would change the joined body.
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + (i * 7919) % 26);
  server.on("/big", {.headers = {{"Content-Type", "application/gzip"}}, .body = body});

  std::vector<std::string> pieces;
  // Captures the vector by reference, which holds because finish does not return the outcome
  // before the fetch is done with its consumer.
  BodyConsumer consume = [&pieces](std::string piece) { return take_slowly(pieces, std::move(piece)); };
  const FetchOutcome outcome = finish(start(runtime, client->fetch(server.url("/big"), patience, std::move(consume))));
  ASSERT_TRUE(outcome) << outcome.error().message;
  EXPECT_EQ(outcome->head.status, 200);
  EXPECT_EQ(outcome->head.content_type, "application/gzip");
  EXPECT_FALSE(outcome->read_failure);
  EXPECT_FALSE(outcome->consumer_failure);
  std::string joined;
  for (const std::string& piece : pieces) {
    // One block of libcurl's (at most 16 KiB) may arrive on top of a nearly full piece.
    EXPECT_LE(piece.size(), piece_size + curl_block);
    joined += piece;
  }
  EXPECT_EQ(joined, body);
  // The bound is 1048576 / 20480 = 51 after rounding down, so at least 52 pieces are expected. A
  // client that gathered the whole body first would deliver far fewer.
  EXPECT_GT(pieces.size(), body.size() / (piece_size + curl_block));
}

TEST(HttpClientFailures, AnExceptionInTheWriteCallbackEndsTheTransferAndTheNextOneWorks) {
  runtime::Runtime runtime;
  // Shared through a pointer because the callback has to be copyable and an atomic is not; copies
  // of the callback then use the same counter.
  auto throws = std::make_shared<std::atomic<int>>(1);
  HttpClientOptions options;
  options.on_body_data = [throws](std::size_t) {
    // fetch_sub returns the value before the subtraction: 1 on the first call, which throws, then
    // 0 and below, which do not. So just the first block of data fails.
    if (throws->fetch_sub(1) > 0) throw std::bad_alloc();
  };
  const auto client = HttpClient::create(runtime.executor(), options).value();
  HttpTestServer server;
  server.on("/file", {.body = "contents"});
  // The consumer refers to the caller's string, not to a copy, so that string must outlive the
  // fetch.
  auto collect = [](std::string& into) {
    return BodyConsumer([&into](std::string piece) -> boost::asio::awaitable<Result<void>> {
      into += piece;
      co_return Result<void>{};
    });
  };

  std::string first;
  const FetchOutcome failed = finish(start(runtime, client->fetch(server.url("/file"), patience, collect(first))));
  // The head had arrived before the callback threw, so there is still an answer, with the failure
  // inside it. The exception must not travel through libcurl's C code; it comes back as a message
  // instead.
  ASSERT_TRUE(failed) << failed.error().message;
  ASSERT_TRUE(failed->read_failure);
  EXPECT_EQ(failed->read_failure->message, "callback failed: std::bad_alloc");
  EXPECT_FALSE(failed->read_failure->timed_out);
  // Checked without polling: after a read failure the transfer is already gone when the answer
  // arrives, unlike after a consumer error.
  EXPECT_EQ(client->active_transfers(), 0u);

  std::string second;
  const FetchOutcome next = finish(start(runtime, client->fetch(server.url("/file"), patience, collect(second))));
  ASSERT_TRUE(next) << next.error().message;
  EXPECT_FALSE(next->read_failure);
  EXPECT_EQ(second, "contents");
}

TEST(HttpClientFailures, AConsumerErrorAbandonsTheTransfer) {
  runtime::Runtime runtime;
  // Pieces of 2 bytes make sure that the 4 bytes sent before the stall reach the consumer, which
  // could otherwise wait for a fuller piece.
  const auto client = HttpClient::create(runtime.executor(), {.piece_size = 2}).value();
  HttpTestServer server;
  server.on("/stall", {.body = "0123456789", .body_cut_after = 4});
  BodyConsumer refuse = [](std::string) -> boost::asio::awaitable<Result<void>> {
    co_return fail(CorvaneError::io_other("disk full"));
  };
  // The body never completes and the limit is ten minutes, so a prompt result shows that the
  // consumer's error ended the fetch.
  const FetchOutcome outcome = finish(start(runtime, client->fetch(server.url("/stall"), 10min, std::move(refuse))));
  ASSERT_TRUE(outcome);
  ASSERT_TRUE(outcome->consumer_failure);
  EXPECT_EQ(outcome->consumer_failure->to_string(), "I/O error: disk full");
  // The transfer leaves the multi handle on the client's strand, just after the answer.
  EXPECT_TRUE(wait_until([&] { return client->active_transfers() == 0; }));
}

TEST(HttpClientCancellation, CancellingTheTaskTakesItsTransferOffTheClient) {
  runtime::Runtime runtime;
  const auto client = HttpClient::create(runtime.executor()).value();
  HttpTestServer server;
  server.on("/held", {.body = "late"});
  server.hold("/held");
  auto task = runtime::spawn(runtime.executor(), client->fetch_status(server.url("/held"), 10min), "probe");
  // Cancelling before the request reaches the server could miss the case meant here, a transfer
  // already under way.
  ASSERT_TRUE(server.wait_until_held("/held", 1));
  EXPECT_EQ(client->active_transfers(), 1u);
  task.cancel();
  // Cancelling is a request that takes effect later, so both conditions are polled. The checks
  // below repeat them to show which one failed.
  EXPECT_TRUE(wait_until([&] { return task.done() && client->active_transfers() == 0; }));
  EXPECT_TRUE(task.done());
  EXPECT_EQ(client->active_transfers(), 0u);
}

TEST(HttpClientThreads, TwoHundredStalledFetchesUseNoThreadOfTheirOwn) {
  runtime::Runtime runtime;
  const auto client = HttpClient::create(runtime.executor()).value();
  HttpTestServer server;
  server.on("/held", {.body = "released"});
  // One finished fetch first, so that whatever libcurl starts once is there before counting.
  ASSERT_EQ(finish(start(runtime, client->fetch_status(server.url("/held"), patience))), StatusOutcome(200));
  server.hold("/held");
  const std::size_t threads_before = thread_count();

  const std::size_t fetches = 200;
  std::vector<std::future<StatusOutcome>> pending;
  for (std::size_t i = 0; i < fetches; ++i) {
    pending.push_back(start(runtime, client->fetch_status(server.url("/held"), 10min)));
  }
  ASSERT_TRUE(server.wait_until_held("/held", fetches));
  // Each waiting fetch counts as one transfer, so the number must match exactly.
  EXPECT_EQ(client->active_transfers(), fetches);
  // Not an equality, because a thread that was there before may have ended in the meantime; what
  // must not happen is growth.
  EXPECT_LE(thread_count(), threads_before);

  server.release("/held");
  for (auto& fetch : pending) EXPECT_EQ(finish(std::move(fetch)), StatusOutcome(200));
  EXPECT_EQ(client->active_transfers(), 0u);
}

}  // namespace
}  // namespace corvane::downloader
