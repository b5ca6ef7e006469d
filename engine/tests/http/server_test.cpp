/*
 * Runs the server on a loopback port and checks what it puts on the wire and which events it
 * reports. The fixture's start() binds a listener, hooks the event callbacks up to recorded_ and
 * spawns serve(); the test thread then blocks on plain client sockets while the runtime's threads
 * do the serving. Cancelling shutdown_ begins the shutdown, and task_ tells when the server has
 * ended. To catch a response in flight, tests hold a handler on an event or send a file larger
 * than the socket buffers. Time limits are tested with short deadlines and much longer waits on
 * the client's side.
 */
#include "http/server.hpp"

#include <fcntl.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <mutex>
#include <thread>

#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include "http/connection_budget.hpp"
#include "http/raw_http_client.hpp"
#include "support/temp_dir.hpp"
#include "runtime/run_with_deadline.hpp"
#include "runtime/spawn.hpp"
#include "support/wait_until.hpp"

namespace corvane::http {
namespace {

using boost::asio::awaitable;
using testing::RawConnection;
using testing::RawResponse;
using namespace std::chrono_literals;

using corvane::testing::wait_until;

// Written by the callbacks on the runtime's threads and read by the test thread, so the strings
// need the mutex and the counters are atomic.
struct Recorded {
  std::mutex mutex;
  std::vector<std::string> connection_errors;
  std::atomic<int> accept_failures{0};
  std::atomic<int> graceful_closes{0};

  // Takes the mutex itself; calling it with the mutex already held would deadlock.
  std::size_t errors() {
    std::lock_guard lock(mutex);
    return connection_errors.size();
  }
};

// When each event of a kind was reported.
class ReportTimes {
 public:
  void add() {
    std::lock_guard lock(mutex_);
    // The time is taken under the lock, so the entries stay in ascending order even when reports
    // come from different threads.
    times_.push_back(std::chrono::steady_clock::now());
  }
  // Gives a copy, so a test can walk through it while the server goes on adding.
  std::vector<std::chrono::steady_clock::time_point> times() {
    std::lock_guard lock(mutex_);
    return times_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::chrono::steady_clock::time_point> times_;
};

class ServerTest : public ::testing::Test {
 protected:
  // The callbacks set in start() hold `this`, so the server has to end before the members go.
  // task_ is empty when a test never started one.
  ~ServerTest() override {
    shutdown_.cancel();
    if (task_) wait_until([&] { return task_->done(); });
  }

  // Serves `router` on 127.0.0.1 and a port the system picks.
  void start(std::shared_ptr<Router> router, ServerOptions options = {}) {
    // These three callbacks replace any that the caller put in `options`.
    options.events.connection_failed = [this](const std::string&, const std::string& error) {
      std::lock_guard lock(recorded_.mutex);
      recorded_.connection_errors.push_back(error);
    };
    options.events.accept_failed = [this](const std::string&) { ++recorded_.accept_failures; };
    options.events.closing_gracefully = [this](const std::string&) { ++recorded_.graceful_closes; };
    // Port 0 asks the system for a free port; the one it chose is read back below, before the
    // listener is moved into serve().
    const boost::asio::ip::tcp::endpoint loopback(boost::asio::ip::address_v4::loopback(), 0);
    Result<Listener> listener = Listener::bind(runtime_.executor(), loopback);
    ASSERT_TRUE(listener) << listener.error();
    port_ = listener->local_endpoint().port();
    task_.emplace(runtime::spawn(runtime_.executor(),
                                        serve(std::move(*listener), std::move(router), shutdown_, std::move(options)),
                                        "test server", shutdown_));
  }

  // "/echo" returns a body of at most 16 bytes. Paths without a route reach the fallback, which
  // has no body limit and answers with the method and the whole target, query included, so a test
  // can tell from the body which request was answered.
  static std::shared_ptr<Router> echo_router() {
    auto router = std::make_shared<Router>();
    router->route(
        "/echo", "POST",
        [](Request& request) -> awaitable<Response> { co_return Response::text(200, "text/plain", request.body); },
        RouteOptions{.body_limit = 16});
    router->fallback([](Request& request) -> awaitable<Response> {
      co_return Response::text(200, "text/plain", request.method + " " + request.target);
    });
    return router;
  }

  // Serves on a listener whose read side is shut down under the loop: it fails every accept at once
  // and stays readable, as one out of descriptors does (running out of them here would also starve
  // the sanitizers). Gives when each failure was reported; null when the listener cannot be made.
  std::shared_ptr<ReportTimes> serve_failing_accepts(ServerOptions options) {
    const boost::asio::ip::tcp::endpoint loopback(boost::asio::ip::address_v4::loopback(), 0);
    Result<Listener> listener = Listener::bind(runtime_.executor(), loopback);
    if (!listener) {
      ADD_FAILURE() << listener.error();
      return nullptr;
    }
    // Read before the listener is moved away. The descriptor stays the same after the move, so the
    // shutdown() below still reaches it.
    const int listening = listener->acceptor().native_handle();
    // Shared with the callback, because the server runs on until the fixture's destructor, when
    // the test's own variables are already gone.
    auto reports = std::make_shared<ReportTimes>();
    options.events.accept_failed = [reports](const std::string&) { reports->add(); };
    task_.emplace(runtime::spawn(runtime_.executor(),
                                        serve(std::move(*listener), echo_router(), shutdown_, std::move(options)),
                                        "test server", shutdown_));
    // Comes after the spawn, so the loop may already be waiting in an accept when its listener
    // begins to fail.
    if (::shutdown(listening, SHUT_RD) != 0) ADD_FAILURE() << "the listener's read side does not shut down";
    return reports;
  }

  // Serves the echo routes and "/held", which answers once `release` is set, waiting for the
  // connections when it shuts down.
  void start_holding(const runtime::AsyncEvent& release) {
    auto router = echo_router();
    // The handler keeps a copy of the event while the test calls set() and waiting() on its own,
    // so copies must share one state.
    router->route("/held", "GET", [release](Request&) -> awaitable<Response> {
      co_await release.wait();
      co_return Response::text(200, "text/plain", "released");
    });
    ServerOptions options;
    options.wait_for_connections = true;
    start(router, options);
  }

  // Uses a new connection each time. It shows that the server still accepts and answers, whatever
  // became of the connections before.
  bool answers_normally() {
    std::optional<RawResponse> answer = testing::fetch(port_, "GET", "/ping");
    return answer && answer->status == 200 && answer->body == "GET /ping";
  }

  // Two threads, so callbacks of different connections may run at the same time. The runtime is
  // declared first and therefore destroyed last, after the task handle and the token.
  runtime::Runtime runtime_{runtime::RuntimeOptions{.io_threads = 2}};
  runtime::CancellationToken shutdown_;
  std::optional<runtime::TaskHandle<void>> task_;
  std::uint16_t port_ = 0;
  Recorded recorded_;
};

TEST_F(ServerTest, KeepsConnectionsAliveAndAnswersPipelinedRequestsInOrder) {
  start(echo_router());
  RawConnection connection(port_);
  // Both requests go out in one write, so the second can be waiting before the first is answered.
  ASSERT_TRUE(connection.send("GET /a HTTP/1.1\r\nHost: x\r\n\r\nGET /b?q=1 HTTP/1.1\r\nHost: x\r\n\r\n"));
  std::optional<RawResponse> first = connection.read_response();
  std::optional<RawResponse> second = connection.read_response();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->body, "GET /a");
  EXPECT_EQ(second->body, "GET /b?q=1");
  // Staying open is the default in HTTP/1.1 and is not announced.
  EXPECT_FALSE(first->header("Connection"));

  // HTTP/1.0 closes unless it asks for keep-alive.
  RawConnection old(port_);
  ASSERT_TRUE(old.send("GET /c HTTP/1.0\r\n\r\n"));
  std::optional<RawResponse> closing = old.read_response();
  ASSERT_TRUE(closing);
  EXPECT_EQ(closing->header("Connection"), "close");
  EXPECT_TRUE(old.closed_by_server());
  RawConnection kept(port_);
  // Only the first of the two asks to stay open; the second must still be answered on the same
  // connection.
  ASSERT_TRUE(kept.send("GET /d HTTP/1.0\r\nConnection: keep-alive\r\n\r\nGET /e HTTP/1.0\r\n\r\n"));
  std::optional<RawResponse> alive = kept.read_response();
  ASSERT_TRUE(alive);
  EXPECT_EQ(alive->header("Connection"), "keep-alive");
  EXPECT_TRUE(kept.read_response());
}

TEST_F(ServerTest, RouteDecidesTheBodyLimitBeforeTheBodyIsRead) {
  start(echo_router());
  RawConnection connection(port_);
  // Collected within the limit, plain and chunked; a route without a limit drops the body and
  // the connection stays in step for the next request.
  const std::string dropped(1 << 20, 'x');
  // Four requests in one stream. If the server took one byte too many or too few from a body, the
  // next request line would start in the wrong place and its answer would not match.
  ASSERT_TRUE(connection.send("POST /echo HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello"
                              "POST /echo HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n"
                              "PUT /other HTTP/1.1\r\nContent-Length: " +
                              std::to_string(dropped.size()) + "\r\n\r\n" + dropped + "GET /after HTTP/1.1\r\n\r\n"));
  EXPECT_EQ(connection.read_response()->body, "hello");
  EXPECT_EQ(connection.read_response()->body, "abcde");
  EXPECT_EQ(connection.read_response()->body, "PUT /other");
  EXPECT_EQ(connection.read_response()->body, "GET /after");

  RawConnection too_long(port_);
  // 17 bytes, one more than the route allows.
  ASSERT_TRUE(too_long.send("POST /echo HTTP/1.1\r\nContent-Length: 17\r\n\r\n12345678901234567"));
  std::optional<RawResponse> refused = too_long.read_response();
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 413u);
  EXPECT_TRUE(too_long.closed_by_server());

  // A client that waits for "100 Continue" before sending the body gets it.
  RawConnection expecting(port_);
  // The body is held back until the interim answer is in. read_response() returns the 100 as a
  // response without a body, so the final answer takes a second call.
  ASSERT_TRUE(expecting.send("POST /echo HTTP/1.1\r\nContent-Length: 2\r\nExpect: 100-continue\r\n\r\n"));
  std::optional<RawResponse> go_on = expecting.read_response();
  ASSERT_TRUE(go_on);
  EXPECT_EQ(go_on->status, 100u);
  ASSERT_TRUE(expecting.send("ok"));
  EXPECT_EQ(expecting.read_response()->body, "ok");
}

TEST_F(ServerTest, MalformedRequestsEndOnlyTheirOwnConnection) {
  start(echo_router());
  // Nothing but a few bytes of a head: the connection waits, and must not hold up the others.
  RawConnection stalled(port_);
  ASSERT_TRUE(stalled.send("GET /slow HTTP/1.1\r\nHost: "));

  struct Case {
    std::string name;
    std::string bytes;
    std::optional<unsigned> status;  // absent: closed without an answer
  };
  // A 70 KiB value, which takes the head past the 64 KiB limit.
  const std::string huge_head = "GET / HTTP/1.1\r\nX-Big: " + std::string(70 * 1024, 'a') + "\r\n\r\n";
  // The NUL row passes its length, 16 + 6 + 4 = 26 bytes, so that the text behind the NUL is part
  // of the string.
  const std::vector<Case> cases = {
      {"garbage", "\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03\r\n\r\n", 400},
      {"no version", "GET /\r\n\r\n", 400},
      {"space in method", "G T / HTTP/1.1\r\n\r\n", 400},
      {"unknown version", "GET / HTTP/1.2\r\n\r\n", 400},
      {"header without colon", "GET / HTTP/1.1\r\nBroken\r\n\r\n", 400},
      {"NUL in a header", std::string("GET / HTTP/1.1\r\nX: a\0b\r\n\r\n", 26), 400},
      {"bad content length", "POST /echo HTTP/1.1\r\nContent-Length: abc\r\n\r\n", 400},
      {"two content lengths", "POST /echo HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab", 400},
      {"bad chunk size", "POST /echo HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", 400},
      {"head over 64 KiB", huge_head, 431},
      {"ended inside the body", "POST /echo HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc", std::nullopt},
      // A request's Host must be one and unambiguous.
      {"two Host fields", "GET / HTTP/1.1\r\nHost: localhost\r\nHost: evil.example\r\n\r\n", 400},
      {"two Host fields of one value", "GET / HTTP/1.1\r\nHost: localhost\r\nhost: localhost\r\n\r\n", 400},
      {"obs-fold", "GET / HTTP/1.1\r\nHost: localhost\r\nX-Long: a\r\n  b\r\n\r\n", 400},
      {"obs-fold with a tab", "GET / HTTP/1.1\r\nHost: localhost\r\nX-Long: a\r\n\tb\r\n\r\n", 400},
      {"whitespace before the first field", "GET / HTTP/1.1\r\n Host: localhost\r\n\r\n", 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawConnection connection(port_);
    ASSERT_TRUE(connection.send(c.bytes));
    // Closes only the sending side: the server sees the stream end 3 bytes into a body of 10,
    // while the client could still read an answer if one came.
    if (!c.status) ::shutdown(connection.fd(), SHUT_WR);
    std::optional<RawResponse> answer = connection.read_response();
    if (c.status) {
      ASSERT_TRUE(answer);
      EXPECT_EQ(answer->status, *c.status);
      EXPECT_EQ(answer->header("Connection"), "close");
    } else {
      EXPECT_FALSE(answer);
    }
    EXPECT_TRUE(connection.closed_by_server());
    // Asked after each case, so a failure points at the input that harmed the server.
    EXPECT_TRUE(answers_normally());
  }
  // Each case has to be reported as an error. The report comes from a server thread and may follow
  // the close that the client saw, hence the wait.
  EXPECT_TRUE(wait_until([&] { return recorded_.errors() >= cases.size(); }));

  // The stalled client can still finish its request.
  ASSERT_TRUE(stalled.send("x\r\n\r\n"));
  std::optional<RawResponse> late = stalled.read_response();
  ASSERT_TRUE(late);
  EXPECT_EQ(late->body, "GET /slow");
}

TEST_F(ServerTest, GracefulShutdownClosesIdleConnectionsAndFinishesResponsesInFlight) {
  corvane::testing::TempDir folder("corvane-http");
  const std::filesystem::path big = folder.path() / "big.bin";
  // 32 MiB, far more than the socket buffers take, so the response cannot be finished before the
  // client reads on.
  constexpr std::size_t kBigSize = 32 << 20;
  std::string block(1 << 20, '\0');
  // 1 MiB is not a multiple of 26: a block ends in 'v' and the next starts again at 'a'. Data that
  // is shifted or cut short therefore fails the comparison of the last block.
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>('a' + i % 26);
  {
    std::ofstream out(big, std::ios::binary);
    for (std::size_t i = 0; i < kBigSize / block.size(); ++i) out << block;
  }
  auto router = echo_router();
  router->route("/big", "GET", [big](Request&) -> awaitable<Response> {
    // The handler returns as soon as the file is open; what is in flight at the shutdown is the
    // sending, not the handler.
    auto file = std::make_shared<const base::UniqueFd>(::open(big.c_str(), O_RDONLY | O_CLOEXEC));
    Response response;
    response.body = FileBody{file, 0, kBigSize};
    co_return response;
  });
  start(router);

  RawConnection idle(port_);
  ASSERT_TRUE(idle.send("GET /one HTTP/1.1\r\n\r\n"));
  // Waiting for the answer makes sure that this connection is between requests when the shutdown
  // comes.
  ASSERT_TRUE(idle.read_response());
  RawConnection downloading(port_);
  ASSERT_TRUE(downloading.send("GET /big HTTP/1.1\r\n\r\n"));
  // The head and some of the body have arrived; the rest waits in full socket buffers.
  const std::string start_of_body = downloading.read_bytes(1024);
  ASSERT_EQ(start_of_body.size(), 1024u);

  shutdown_.cancel();
  // wait_for_connections is not set, so the task may end while the download is still held up by
  // its client.
  ASSERT_TRUE(wait_until([&] { return task_->done(); }));
  EXPECT_TRUE(idle.closed_by_server());
  // The listener is gone once the task is done, so a new connection is turned away.
  RawConnection refused(port_);
  EXPECT_FALSE(refused.connected());

  // Asks for more than the file, to leave room for what is still missing of the head; the read
  // then ends when the server closes.
  std::string rest = downloading.read_bytes(kBigSize + 1024);
  const std::size_t end_of_head = (start_of_body + rest).find("\r\n\r\n");
  ASSERT_NE(end_of_head, std::string::npos);
  // Head, blank line and file must add up exactly: nothing is lost at the shutdown and nothing
  // follows the body.
  EXPECT_EQ(start_of_body.size() + rest.size(), end_of_head + 4 + kBigSize);
  EXPECT_EQ(rest.substr(rest.size() - block.size()), block);
  EXPECT_TRUE(downloading.closed_by_server());
  // The idle connection and the download. The refused one never reached the server.
  EXPECT_EQ(recorded_.graceful_closes.load(), 2);
}

TEST_F(ServerTest, WaitingForConnectionsEndsTheServerOnlyAfterTheLastResponse) {
  runtime::AsyncEvent release;
  start_holding(release);

  RawConnection idle(port_);
  ASSERT_TRUE(idle.send("GET /one HTTP/1.1\r\n\r\n"));
  ASSERT_TRUE(idle.read_response());
  RawConnection held(port_);
  ASSERT_TRUE(held.send("GET /held HTTP/1.1\r\n\r\n"));
  // One waiter means the handler has been entered. A shutdown before that could meet a connection
  // that still looks idle.
  ASSERT_TRUE(wait_until([&] { return release.waiting() == 1; }));

  shutdown_.cancel();
  // The idle connection is closed by the shutdown; the server still waits for the held one.
  EXPECT_TRUE(idle.closed_by_server());
  // Has to be checked before release.set(), since after it the server is free to end.
  EXPECT_FALSE(task_->done());
  release.set();
  std::optional<RawResponse> answer = held.read_response();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->body, "released");
  // The request alone would keep the connection open; the shutdown is what makes the answer
  // announce the close.
  EXPECT_EQ(answer->header("Connection"), "close");
  EXPECT_TRUE(wait_until([&] { return task_->done(); }));
}

TEST_F(ServerTest, HandsAConnectionThatOpensWithTheHttp2PrefaceToItsHandler) {
  ServerOptions options;
  // Both values are shared with the handler, which runs on a server thread and may outlive this
  // function's variables.
  auto received = std::make_shared<std::string>();
  auto handed = std::make_shared<std::atomic<bool>>(false);
  options.http2 = [received, handed](PrefaceConnection connection) -> awaitable<void> {
    *received = connection.received;
    // Stored after the string is written and loaded before it is read, so the test can read the
    // string without a lock.
    handed->store(true);
    // Waiting for the write keeps `connection`, and with it the socket, alive in the coroutine
    // until the bytes are out.
    co_await boost::asio::async_write(*connection.socket, boost::asio::buffer(std::string_view("h2")),
                                      boost::asio::use_awaitable);
  };
  start(echo_router(), options);

  RawConnection h2(port_);
  // The preface may arrive in pieces.
  ASSERT_TRUE(h2.send("PRI * HTTP/2.0\r\n"));
  ASSERT_TRUE(h2.send("\r\nSM\r\n\r\n\x00\x00\x00"));
  EXPECT_EQ(h2.read_bytes(2), "h2");
  ASSERT_TRUE(handed->load());
  // The 16 bytes of the first piece and 8 of the second make up the preface. The handler is given
  // these too, not just what follows them.
  EXPECT_EQ(received->substr(0, 24), "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n");

  // The first byte that differs from the preface means HTTP/1.
  RawConnection h1(port_);
  // "PRIVATE" agrees with the preface for three bytes and differs at the fourth. The bytes already
  // read must reach the HTTP/1 parser, or the method would come back without its beginning.
  ASSERT_TRUE(h1.send("PRIVATE / HTTP/1.1\r\n\r\n"));
  std::optional<RawResponse> answer = h1.read_response();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->body, "PRIVATE /");
}

TEST_F(ServerTest, WithoutAnHttp2HandlerAPrefaceConnectionIsClosed) {
  start(echo_router());
  RawConnection h2(port_);
  ASSERT_TRUE(h2.send(std::string("PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n")));
  // Any bytes sent before the close would be skipped, so this checks the close alone.
  EXPECT_TRUE(h2.closed_by_server());
  EXPECT_TRUE(answers_normally());
}

// Limits that a test can wait out. A test that needs one of them longer changes it in the copy it
// gets.
ServerOptions short_deadlines() {
  ServerOptions options;
  options.deadlines = ConnectionDeadlines{.head = 400ms, .body = 400ms, .idle = 600ms, .send = 600ms};
  return options;
}

TEST_F(ServerTest, AHeadMustArriveInTime) {
  start(echo_router(), short_deadlines());
  // Nothing at all: closed without an answer.
  RawConnection silent(port_);
  // The 5 s bound the test's own wait, well above the server's limits, so a slow machine does not
  // fail it.
  EXPECT_TRUE(silent.closed_by_server(5s));
  // Half a head: 408.
  RawConnection half(port_);
  ASSERT_TRUE(half.send("GET /slow HTTP/1.1\r\nHost: loc"));
  std::optional<RawResponse> answer = half.read_response(false, 5s);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 408u);
  EXPECT_EQ(answer->header("Connection"), "close");
  EXPECT_TRUE(half.closed_by_server());
  // A head sent a byte at a time is still due by the deadline: trickling does not extend it.
  RawConnection trickle(port_);
  // 251 bytes and no blank line at the end, so the head is never complete. With 10 ms after each
  // byte the sending takes at least 2.5 s, far past the 400 ms limit.
  const std::string head = "GET /trickle HTTP/1.1\r\nHost: localhost\r\nX-Padding: " + std::string(200, 'p');
  bool cut = false;
  for (char byte : head) {
    // Sending fails once the server has closed the connection. The reset may also have discarded a
    // 408 not yet read, so in that case only the close is checked.
    if (!trickle.send(std::string_view(&byte, 1))) {
      cut = true;
      break;
    }
    std::this_thread::sleep_for(10ms);
  }
  if (!cut) {
    std::optional<RawResponse> late = trickle.read_response(false, 5s);
    ASSERT_TRUE(late);
    EXPECT_EQ(late->status, 408u);
  }
  EXPECT_TRUE(trickle.closed_by_server());
  EXPECT_TRUE(answers_normally());
  // Locks the mutex here because it looks at the texts and not just at their number. The wait
  // covers a report that arrives after the client has seen the close.
  EXPECT_TRUE(wait_until([&] {
    std::lock_guard lock(recorded_.mutex);
    return std::count(recorded_.connection_errors.begin(), recorded_.connection_errors.end(), "no request in time") >= 1;
  }));
}

TEST_F(ServerTest, ABodyThatStallsIsAnswered408) {
  start(echo_router(), short_deadlines());
  RawConnection stalled(port_);
  // Announces 10 bytes and sends 3, then nothing more.
  ASSERT_TRUE(stalled.send("POST /echo HTTP/1.1\r\nHost: localhost\r\nContent-Length: 10\r\n\r\nabc"));
  std::optional<RawResponse> answer = stalled.read_response(false, 5s);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 408u);
  EXPECT_TRUE(stalled.closed_by_server());

  // Dropped bodies (a route without a limit) stall the same way.
  RawConnection dropped(port_);
  // The chunk announces 3 bytes and only 2 come. The server is discarding this body, but it must
  // still notice that it stopped.
  ASSERT_TRUE(dropped.send("PUT /other HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nab"));
  answer = dropped.read_response(false, 5s);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 408u);

}

TEST_F(ServerTest, ABodyThatKeepsArrivingIsServedHoweverLongItTakesInAll) {
  // Each pause far shorter than the limit (a busy machine stretches sleeps), the whole body longer.
  ServerOptions options = short_deadlines();
  // Twelve bytes with 100 ms before each take at least 1.2 s, longer than this limit. The request
  // succeeds only if the limit counts from the last bytes that arrived and not from the start of
  // the body.
  options.deadlines.body = 1s;
  start(echo_router(), options);
  RawConnection slow(port_);
  ASSERT_TRUE(slow.send("POST /echo HTTP/1.1\r\nHost: localhost\r\nContent-Length: 12\r\n\r\n"));
  for (char byte : std::string("123456789abc")) {
    std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(slow.send(std::string_view(&byte, 1)));
  }
  std::optional<RawResponse> answer = slow.read_response(false, 5s);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200u);
  EXPECT_EQ(answer->body, "123456789abc");
}

TEST_F(ServerTest, AnIdleKeepAliveConnectionIsClosed) {
  ServerOptions options = short_deadlines();
  // Six rounds with a 400 ms pause last at least 2.4 s, more than this limit, while each pause
  // stays far below it. A limit counted from the start of the connection would cut the last rounds
  // off.
  options.deadlines.idle = 2s;
  start(echo_router(), options);
  RawConnection kept(port_);
  // Busy: requests well within the idle limit keep it open, longer than the limit in all.
  for (int i = 0; i < 6; ++i) {
    ASSERT_TRUE(kept.send("GET /again HTTP/1.1\r\nHost: localhost\r\n\r\n"));
    std::optional<RawResponse> answer = kept.read_response(false, 5s);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->body, "GET /again");
    std::this_thread::sleep_for(400ms);
  }
  // Then idle: closed, with nothing sent.
  EXPECT_TRUE(kept.closed_by_server(5s));
}

TEST_F(ServerTest, AResponseThePeerDoesNotReadEndsAfterTheSendLimit) {
  corvane::testing::TempDir folder("corvane-http");
  const std::filesystem::path big = folder.path() / "big.bin";
  // 16 MiB, more than the sockets buffer on both sides, so the server's sending comes to a halt.
  constexpr std::size_t kBigSize = 16 << 20;
  {
    std::ofstream out(big, std::ios::binary);
    out << std::string(kBigSize, 'x');
  }
  auto router = echo_router();
  router->route("/big", "GET", [big](Request&) -> awaitable<Response> {
    auto file = std::make_shared<const base::UniqueFd>(::open(big.c_str(), O_RDONLY | O_CLOEXEC));
    Response response;
    response.body = FileBody{file, 0, kBigSize};
    co_return response;
  });
  ServerOptions options = short_deadlines();
  // With this set the task ends only after its connections, so a finished task proves that the
  // stuck one was given up.
  options.wait_for_connections = true;
  start(router, options);
  RawConnection stuck(port_);
  // A small receive buffer at the client makes the server's sending stall sooner.
  const int small = 4096;
  ::setsockopt(stuck.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  ASSERT_TRUE(stuck.send("GET /big HTTP/1.1\r\nHost: localhost\r\n\r\n"));
  // Reads nothing; the server gives up on it and ends (it waits for its connections).
  shutdown_.cancel();
  // Ten seconds against a send limit of 600 ms leave room for a busy machine.
  EXPECT_TRUE(wait_until([&] { return task_->done(); }, 10s));
}

TEST_F(ServerTest, AtItsConnectionLimitTheListenerLetsTheNextWaitUntilOneCloses) {
  ServerOptions options;
  options.max_connections = 3;
  start(echo_router(), options);
  std::vector<std::unique_ptr<RawConnection>> held;
  for (int i = 0; i < 3; ++i) {
    held.push_back(std::make_unique<RawConnection>(port_));
    ASSERT_TRUE(held.back()->send("GET /held HTTP/1.1\r\nHost: localhost\r\n\r\n"));
    // An answer proves that the connection was accepted and counts towards the limit; being
    // connected would not.
    ASSERT_TRUE(held.back()->read_response());
  }
  // Connected (the backlog takes it), but not accepted: its request waits.
  RawConnection waiting(port_);
  ASSERT_TRUE(waiting.connected());
  ASSERT_TRUE(waiting.send("GET /waiting HTTP/1.1\r\nHost: localhost\r\n\r\n"));
  // A read that times out leaves the connection usable, so the same one can be read again below.
  EXPECT_FALSE(waiting.read_response(false, 500ms));
  // The held ones are still served.
  ASSERT_TRUE(held[0]->send("GET /still HTTP/1.1\r\nHost: localhost\r\n\r\n"));
  EXPECT_TRUE(held[0]->read_response());
  // Destroying the client closes its socket, and the place it held goes to the waiting connection.
  held.pop_back();
  std::optional<RawResponse> answer = waiting.read_response(false, 5s);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->body, "GET /waiting");
}

TEST(ConnectionBudget, KeepsAReserveOfTheDescriptorLimitForTheEngine) {
  // In these rows the reserve is a quarter of the limit, but not below 512 or, for a small limit,
  // half of it: 20000 gives 5000, 1024 gives 512 and 256 gives 128. The budget is what remains.
  // The API gets half the reserve, at most 1024, so 5000 gives 1024 and not 2500.
  struct Row {
    std::size_t limit, reserve, budget, api;
  };
  for (const Row& row : {Row{1024, 512, 512, 256}, Row{4096, 1024, 3072, 512}, Row{20000, 5000, 15000, 1024},
                         Row{65536, 16384, 49152, 1024}, Row{256, 128, 128, 64}}) {
    SCOPED_TRACE(row.limit);
    EXPECT_EQ(descriptor_reserve(row.limit), row.reserve);
    EXPECT_EQ(connection_budget_for(row.limit), row.budget);
    EXPECT_EQ(api_connection_limit(row.limit), row.api);
    // The API's connections fit in the reserve with room to spare.
    EXPECT_LE(2 * row.api, row.reserve);
  }
  ConnectionBudget budget(2);
  EXPECT_TRUE(budget.try_take());
  EXPECT_TRUE(budget.try_take());
  // A refused attempt must not count: after one give-back and one more take, in_use() is 2 - 1 + 1
  // = 2 at the end.
  EXPECT_FALSE(budget.try_take());
  budget.give_back();
  EXPECT_TRUE(budget.try_take());
  EXPECT_EQ(budget.in_use(), 2u);
}

TEST_F(ServerTest, CancellingTheTaskClosesTheConnectionsThatTheShutdownLetsFinish) {
  runtime::AsyncEvent release;
  start_holding(release);
  RawConnection held(port_);
  ASSERT_TRUE(held.send("GET /held HTTP/1.1\r\nHost: localhost\r\n\r\n"));
  ASSERT_TRUE(wait_until([&] { return release.waiting() == 1; }));
  shutdown_.cancel();
  // Gives a server that wrongly ends at the shutdown the time to do so before the check.
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(task_->done());
  // The shutdown alone lets the held request finish; cancelling the task closes its connection
  // although the handler is still waiting.
  task_->cancel();
  EXPECT_TRUE(held.closed_by_server(5s));
  EXPECT_TRUE(wait_until([&] { return task_->done(); }, 5s));
  // Set only after the checks, so the close seen above cannot come from the handler having
  // answered.
  release.set();
}

// Every failure is reported here (no warning interval), so each attempt is an event with its time:
// the loop rests 50-100 ms between them where a spinning one would try again at once. Timers never
// fire early, so the bound holds however busy the machine is.
TEST_F(ServerTest, AFailingAcceptPausesTheLoopInsteadOfSpinning) {
  ServerOptions options;
  // Zero turns the limit on reports off, so that the gaps between reports are the gaps between
  // attempts.
  options.accept_warning_interval = 0ms;
  const std::shared_ptr<ReportTimes> failures = serve_failing_accepts(std::move(options));
  ASSERT_TRUE(failures);
  ASSERT_TRUE(wait_until([&] { return failures->times().size() >= 5; }));
  const auto times = failures->times();
  // Five reports give four gaps. The list may be longer by now, but only the first five are looked
  // at.
  for (std::size_t i = 1; i < 5; ++i) EXPECT_GE(times[i] - times[i - 1], 50ms) << "attempt " << i;
  // The shutdown still ends the loop during a pause.
  shutdown_.cancel();
  EXPECT_TRUE(wait_until([&] { return task_->done(); }));
}

// With the server's own interval the same failures are reported at most once a second.
TEST_F(ServerTest, AFailingAcceptIsReportedAtMostOncePerWarningInterval) {
  const std::shared_ptr<ReportTimes> warnings = serve_failing_accepts(ServerOptions{});
  ASSERT_TRUE(warnings);
  // Three reports give two gaps of at least a second, so this test needs two seconds or more. The
  // loop goes on trying in between without a report.
  ASSERT_TRUE(wait_until([&] { return warnings->times().size() >= 3; }));
  const auto times = warnings->times();
  for (std::size_t i = 1; i < 3; ++i) EXPECT_GE(times[i] - times[i - 1], 1s) << "warning " << i;
}

}  // namespace
}  // namespace corvane::http
