/*
 * Runs the server on a loopback port and drives it with an HTTP/2 test client, or with raw
 * HTTP/1.1 bytes, to check streams, limits, bad input, shutdown and the upgrade from HTTP/1.1. A
 * test calls start(), which binds, spawns the server and records the port; clients then submit
 * requests and pump the connection with run_until until a condition holds. Handlers meet the test
 * through a shared Gate, which holds requests open while the test looks at the connection.
 * Cancelling shutdown_ starts the graceful close, and task_ is done when the server has ended.
 */
#include "http/http2_connection.hpp"

#include <atomic>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "http/h2_test_client.hpp"
#include "http/raw_http_client.hpp"
#include "http/protocol_sniff.hpp"
#include "http/server.hpp"
#include "runtime/async_event.hpp"
#include "runtime/runtime.hpp"
#include "runtime/spawn.hpp"
#include "support/wait_until.hpp"

namespace corvane::http {
namespace {

using boost::asio::awaitable;
using testing::H2Client;
using testing::H2Upgrade;
using testing::RawConnection;
using namespace std::chrono_literals;

using corvane::testing::wait_until;

// Requests to /gate wait inside their handler until the test opens it.
struct Gate {
  // Raised by a handler before it waits and polled by the test from another thread; reaching the
  // expected count proves that the requests are in their handlers.
  std::atomic<int> arrived{0};
  runtime::AsyncEvent open;
};

class Http2Test : public ::testing::Test {
 protected:
  // The gate opens first so that waiting handlers can return, then the server is told to stop. The
  // wait matters because the connection_failed callback uses this fixture's mutex_ and errors_,
  // which must outlive the server. task_ is empty when the test has no server running.
  ~Http2Test() override {
    gate_->open.set();
    shutdown_.cancel();
    if (task_) {
      EXPECT_TRUE(wait_until([&] { return task_->done(); }));
    }
  }

  void start(Http2Options http2 = {}, bool h2c_upgrade = false) {
    ServerOptions options;
    options.wait_for_connections = true;
    options.h2c_upgrade = h2c_upgrade;
    // May be called from either runtime thread, hence the lock.
    options.events.connection_failed = [this](const std::string&, const std::string& error) {
      std::lock_guard lock(mutex_);
      errors_.push_back(error);
    };
    // Takes options.events, so the callback above has to be set before this line.
    options.http2 = http2_handler(http2, options.events);
    // Port 0 lets the system pick a free port, so test runs do not collide; the number is read
    // back before the listener is moved into serve.
    const boost::asio::ip::tcp::endpoint loopback(boost::asio::ip::address_v4::loopback(), 0);
    Result<Listener> listener = Listener::bind(runtime_.executor(), loopback);
    ASSERT_TRUE(listener) << listener.error();
    port_ = listener->local_endpoint().port();
    task_.emplace(runtime::spawn(runtime_.executor(),
                                        serve(std::move(*listener), router(), shutdown_, std::move(options)),
                                        "test server", shutdown_));
  }

  std::shared_ptr<Router> router() {
    auto router = std::make_shared<Router>();
    router->route("/gate", "GET", [gate = gate_](Request&) -> awaitable<Response> {
      ++gate->arrived;
      co_await gate->open.wait();
      co_return Response::text(200, "text/plain", "opened");
    });
    // The limit of 16 bytes lets short bodies such as "hello" through and makes a body of 1000
    // bytes fail with 413.
    router->route(
        "/echo", "POST",
        [](Request& request) -> awaitable<Response> { co_return Response::text(200, "text/plain", request.body); },
        RouteOptions{.body_limit = 16});
    // The co_return is never reached, but it makes the lambda a coroutine: the exception then
    // comes out when the handler is awaited and not from the plain call.
    router->route("/throw", "GET", [](Request&) -> awaitable<Response> {
      throw std::runtime_error("broken handler");
      co_return Response::empty(200);
    });
    // Echoes what the handler saw, so a test can check the translated request: "GET /ping
    // localhost 20" is method, target, Host and version, with 20 for HTTP/2 and 11 for HTTP/1.1. A
    // missing Host shows as "-".
    router->fallback([](Request& request) -> awaitable<Response> {
      const std::string host(request.headers.get("Host").value_or("-"));
      co_return Response::text(200, "text/plain",
                               request.method + " " + request.target + " " + host + " " + std::to_string(request.version));
    });
    return router;
  }

  // A new connection that gets an ordinary answer.
  bool answers_normally() {
    H2Client client(port_);
    const std::int32_t id = client.submit("GET", "/ping");
    if (!client.run_until([&] { return client.answered(id); })) return false;
    return client.stream(id).status == 200u && client.stream(id).body == "GET /ping localhost 20";
  }

  runtime::Runtime runtime_{runtime::RuntimeOptions{.io_threads = 2}};
  runtime::CancellationToken shutdown_;
  std::optional<runtime::TaskHandle<void>> task_;
  std::uint16_t port_ = 0;
  std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
  std::mutex mutex_;
  std::vector<std::string> errors_;
};

TEST_F(Http2Test, EachStreamIsAnOrdinaryRequestWithTheAuthorityAsHost) {
  start();
  H2Client client(port_);
  const std::int32_t get = client.submit("GET", "/a/b?q=1", {{"cookie", "a=1"}, {"cookie", "b=2"}});
  const std::int32_t post = client.submit("POST", "/echo", {}, std::string("hello"));
  const std::int32_t head = client.submit("HEAD", "/c");
  ASSERT_TRUE(client.run_until([&] { return client.all_closed({get, post, head}); }));
  EXPECT_EQ(client.stream(get).status, 200u);
  EXPECT_EQ(client.stream(get).body, "GET /a/b?q=1 localhost 20");
  // "GET /a/b?q=1 localhost 20" has 3 + 1 + 8 + 1 + 9 + 1 + 2 = 25 characters.
  EXPECT_EQ(client.stream(get).header("content-length"), "25");
  EXPECT_EQ(client.stream(post).body, "hello");
  // HEAD: the length of the body it would have, and no DATA.
  EXPECT_EQ(client.stream(head).status, 200u);
  EXPECT_EQ(client.stream(head).header("content-length"), "20");
  EXPECT_EQ(client.stream(head).body, "");
}

TEST_F(Http2Test, AnnouncesItsLimitsAndServesOneHundredStreamsAtOnce) {
  start();
  H2Client client(port_);
  // Sent before the server's SETTINGS are read, so the client does not hold the 101st back.
  std::vector<std::int32_t> ids;
  for (int i = 0; i < 101; ++i) ids.push_back(client.submit("GET", "/gate"));
  ASSERT_TRUE(client.flush());
  // Streams count in the order they were opened, so the 101st is the one over the limit. It leaves
  // ids, which then holds the hundred that must succeed.
  const std::int32_t extra = ids.back();
  ids.pop_back();
  ASSERT_TRUE(client.run_until([&] { return client.answered(extra); }));
  EXPECT_FALSE(client.stream(extra).status);
  EXPECT_EQ(client.stream(extra).error_code, static_cast<std::uint32_t>(NGHTTP2_REFUSED_STREAM));
  EXPECT_EQ(client.server_settings().at(NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS), 100u);
  EXPECT_EQ(client.server_settings().at(NGHTTP2_SETTINGS_MAX_HEADER_LIST_SIZE), 64u * 1024);

  // All hundred handlers are inside at the same time: none can finish before the last arrives.
  ASSERT_TRUE(client.run_until([&] { return gate_->arrived.load() == 100; }));
  gate_->open.set();
  ASSERT_TRUE(client.run_until([&] { return client.all_closed(ids); }));
  for (std::int32_t id : ids) {
    EXPECT_EQ(client.stream(id).status, 200u) << id;
    EXPECT_EQ(client.stream(id).body, "opened") << id;
  }
  EXPECT_TRUE(client.goaways().empty());
}

TEST_F(Http2Test, AConnectionWithoutStreamsIsClosedAfterTheIdleLimit) {
  start(Http2Options{.deadlines = ConnectionDeadlines{.idle = 500ms}});
  H2Client client(port_);
  // Streams keep it open past the limit...
  for (int i = 0; i < 3; ++i) {
    const std::int32_t id = client.submit("GET", "/busy");
    ASSERT_TRUE(client.run_until([&] { return client.answered(id); }));
    // The predicate never holds, so this only keeps the connection running for 300 ms. Three such
    // pauses add up to 900 ms, past the limit of 500 ms, yet each alone is shorter: the connection
    // survives only if a stream restarts the idle clock.
    ASSERT_TRUE(client.run_until([] { return false; }, 300ms) || !client.peer_closed());
  }
  ASSERT_FALSE(client.peer_closed());
  // ...and without them it goes, with a GOAWAY that refuses nothing.
  EXPECT_TRUE(client.wait_closed(5s));
  ASSERT_FALSE(client.goaways().empty());
  EXPECT_EQ(client.goaways().back().error_code, static_cast<std::uint32_t>(NGHTTP2_NO_ERROR));
}

TEST_F(Http2Test, AFieldBlockThatNeverEndsEndsTheConnection) {
  start(Http2Options{.deadlines = ConnectionDeadlines{.head = 300ms}});
  H2Client client(port_);
  // A complete exchange first, so that the deadline is tested on a working connection. It uses
  // stream 1, which is why the raw frame below takes 3.
  const std::int32_t id = client.submit("GET", "/first");
  ASSERT_TRUE(client.run_until([&] { return client.answered(id); }));
  // HEADERS without END_HEADERS, and no CONTINUATION after it.
  std::string frame = testing::raw_get_headers(3);
  // Byte 4 of a frame holds its flags, after three bytes of length and one of type. 0x01 is
  // END_STREAM alone, so END_HEADERS (0x04) is off and the server waits for a CONTINUATION until
  // the 300 ms head deadline.
  frame[4] = 0x01;
  ASSERT_TRUE(client.send_raw(frame));
  EXPECT_TRUE(client.wait_closed(5s));
  EXPECT_TRUE(answers_normally());
}

TEST_F(Http2Test, AFailingStreamEndsThatStreamOnly) {
  start(Http2Options{.deadlines = ConnectionDeadlines{.body = 300ms}});
  H2Client client(port_);
  struct Row {
    std::string name;
    std::int32_t id;
    std::optional<unsigned> status;  // none: reset without an answer
  };
  H2Client::Fields many_fields;
  // 70 values of 1000 bytes are 70,000, over the limit of 65,536 even before the names are
  // counted.
  for (int i = 0; i < 70; ++i) many_fields.emplace_back("x-field-" + std::to_string(i), std::string(1000, 'v'));
  // Building the table already submits the requests, so all nine are queued on one connection
  // before any answer is awaited.
  const std::vector<Row> rows = {
      {"a body over the route's limit", client.submit("POST", "/echo", {}, std::string(1000, 'b')), 413},
      {"a request whose body never ends", client.submit("POST", "/echo", {}, std::string("abc"), false), 408},
      {"a field list over 64 KiB", client.submit("GET", "/big", many_fields), 431},
      {"one field over 64 KiB", client.submit("GET", "/big", {{"x-big", std::string(60 * 1024, 'v')}, {"x-more", std::string(8 * 1024, 'w')}}), 431},
      // nghttp2 itself finds two Host fields malformed: the stream is reset (PROTOCOL_ERROR).
      {"two Host fields", client.submit("GET", "/hosts", {{"host", "localhost"}, {"host", "evil.example"}}), std::nullopt},
      {"a Host that differs from :authority", client.submit("GET", "/hosts", {{"host", "evil.example"}}), 400},
      {"a handler that throws", client.submit("GET", "/throw"), 500},
      {"a connection-specific field", client.submit("GET", "/bad", {{"connection", "close"}}), std::nullopt},
      {"an ordinary request beside them", client.submit("GET", "/ok"), 200},
  };
  ASSERT_TRUE(client.run_until([&] {
    return std::all_of(rows.begin(), rows.end(), [&](const Row& row) { return client.answered(row.id); });
  }));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(client.stream(row.id).status, row.status);
    if (!row.status) {
      EXPECT_EQ(client.stream(row.id).error_code, static_cast<std::uint32_t>(NGHTTP2_PROTOCOL_ERROR));
    }
  }
  // The connection goes on.
  const std::int32_t after = client.submit("GET", "/after");
  ASSERT_TRUE(client.run_until([&] { return client.answered(after); }));
  EXPECT_EQ(client.stream(after).status, 200u);
  EXPECT_TRUE(client.goaways().empty());
}

TEST_F(Http2Test, BadInputEndsTheConnectionAndOthersGoOn) {
  start();
  struct Row {
    std::string name;
    // Puts the bad input on a fresh connection; frames it only queues go out when wait_closed runs
    // the session.
    std::function<void(H2Client&)> send;
    std::uint32_t error_code;
    // nghttp2 may end the connection before our own limit does: it caps CONTINUATION frames.
    std::optional<std::uint32_t> or_error_code = std::nullopt;
  };
  const std::vector<Row> rows = {
      {"garbage after the preface",
       [](H2Client& client) { client.send_raw(std::string(kHttp2Preface) + "garbage, not a SETTINGS frame"); },
       NGHTTP2_PROTOCOL_ERROR},
      // An indexed field beyond the static table, with the dynamic table empty.
      {"bad HPACK",
       [](H2Client& client) {
         // Sends the client's preface and SETTINGS first, without which the raw frame would be
         // rejected for its position and not for its field block.
         client.flush();
         // The explicit length of 10, a nine-byte frame header and one byte of payload, is needed
         // because the literal contains zero bytes.
         client.send_raw(std::string("\x00\x00\x01\x01\x05\x00\x00\x00\x01\xbf", 10));
       },
       NGHTTP2_COMPRESSION_ERROR},
      {"a field block four times the limit",
       [](H2Client& client) {
         H2Client::Fields fields;
         // 300 values of 1000 bytes make 300,000, above four times 64 KiB, which is 262,144.
         for (int i = 0; i < 300; ++i) fields.emplace_back("x-field-" + std::to_string(i), std::string(1000, 'v'));
         client.submit("GET", "/", fields);
       },
       NGHTTP2_ENHANCE_YOUR_CALM, NGHTTP2_PROTOCOL_ERROR},
      {"a SETTINGS flood",
       [](H2Client& client) {
         for (int i = 0; i < 200; ++i) nghttp2_submit_settings(client.session(), NGHTTP2_FLAG_NONE, nullptr, 0);
       },
       NGHTTP2_ENHANCE_YOUR_CALM},
      {"a PING flood",
       [](H2Client& client) {
         for (int i = 0; i < 200; ++i) nghttp2_submit_ping(client.session(), NGHTTP2_FLAG_NONE, nullptr);
       },
       NGHTTP2_ENHANCE_YOUR_CALM},
      {"a RST_STREAM flood",
       [](H2Client& client) {
         // Each request is flushed before its reset is queued; otherwise the session could drop
         // both and the server would see neither. /gate keeps the handler from finishing, so the
         // reset meets an open stream. The loop stops early once flush fails, as the server may
         // close before 600.
         for (int i = 0; i < 600 && client.flush(); ++i) {
           const std::int32_t id = client.submit("GET", "/gate");
           client.flush();
           nghttp2_submit_rst_stream(client.session(), NGHTTP2_FLAG_NONE, id, NGHTTP2_CANCEL);
         }
       },
       NGHTTP2_ENHANCE_YOUR_CALM},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    H2Client client(port_);
    row.send(client);
    EXPECT_TRUE(client.wait_closed());
    ASSERT_FALSE(client.goaways().empty());
    const std::uint32_t sent = client.goaways().back().error_code;
    // An empty or_error_code equals no number, so rows without a second code accept only the
    // first.
    EXPECT_TRUE(sent == row.error_code || sent == row.or_error_code) << sent;
    EXPECT_TRUE(answers_normally());
  }
}

TEST_F(Http2Test, GracefulCloseAnswersTheStreamsInFlightAndRefusesLaterOnes) {
  start();
  H2Client busy(port_);
  std::vector<std::int32_t> ids;
  for (int i = 0; i < 10; ++i) ids.push_back(busy.submit("GET", "/gate"));
  ASSERT_TRUE(busy.run_until([&] { return gate_->arrived.load() == 10; }));
  // Waiting for the server's SETTINGS shows that this connection is established before the
  // shutdown starts.
  H2Client idle(port_);
  ASSERT_TRUE(idle.run_until([&] { return !idle.server_settings().empty(); }));

  shutdown_.cancel();
  // First the notice with the highest id, then, after the PING round trip, the last id taken in.
  ASSERT_TRUE(busy.run_until([&] { return busy.goaways().size() == 2; }));
  EXPECT_EQ(busy.goaways()[0].last_stream_id, 0x7fffffff);
  // Client streams have odd ids, so ten requests use 1 to 19 and the second GOAWAY names 19.
  EXPECT_EQ(busy.goaways()[1].last_stream_id, ids.back());
  for (const testing::H2GoAway& goaway : busy.goaways()) EXPECT_EQ(goaway.error_code, 0u);
  // A connection without open streams closes at once.
  EXPECT_TRUE(idle.wait_closed());
  EXPECT_FALSE(task_->done());

  // A stream opened after the last GOAWAY is never processed.
  const std::int32_t late = ids.back() + 2;
  // Sent as raw bytes because nghttp2 does not let a client open a stream after it has received a
  // GOAWAY. The gate is still shut, so the waiting streams hold the connection open when stream 21
  // is sent.
  ASSERT_TRUE(busy.send_raw(testing::raw_get_headers(late)));
  gate_->open.set();
  ASSERT_TRUE(busy.run_until([&] { return busy.all_closed(ids); }));
  for (std::int32_t id : ids) EXPECT_EQ(busy.stream(id).status, 200u) << id;
  EXPECT_TRUE(busy.wait_closed());
  EXPECT_FALSE(busy.stream(late).status);
  EXPECT_TRUE(wait_until([&] { return task_->done(); }));
}

TEST_F(Http2Test, GracefulCloseHasItsLimits) {
  start(Http2Options{.ping_ack_wait = 200ms, .close_limit = 1s});
  // A peer that never acknowledges the PING, with a stream that never ends.
  H2Client stuck(port_, {.ping_acks = false});
  const std::int32_t id = stuck.submit("GET", "/gate");
  ASSERT_TRUE(stuck.run_until([&] { return gate_->arrived.load() == 1; }));
  shutdown_.cancel();
  // The second GOAWAY comes without any acknowledgement, once ping_ack_wait is over.
  ASSERT_TRUE(stuck.run_until([&] { return stuck.goaways().size() == 2; }));
  EXPECT_EQ(stuck.goaways()[1].last_stream_id, id);
  // The connection ends at the close limit; the handler is cancelled and the server ends.
  EXPECT_TRUE(stuck.wait_closed());
  EXPECT_FALSE(stuck.stream(id).status);
  // The gate is still shut, so the handler can only have ended by cancellation.
  EXPECT_TRUE(wait_until([&] { return task_->done(); }));
}

TEST_F(Http2Test, AnUpgradedRequestIsAnsweredOnStreamOneAndTheConnectionGoesOnInHttp2) {
  start({}, true);
  for (const std::string method : {"GET", "HEAD"}) {
    SCOPED_TRACE(method);
    H2Client client(port_, {.upgrade = H2Upgrade{method, "/up?q=1"}});
    ASSERT_EQ(client.upgrade_status_line(), "HTTP/1.1 101 Switching Protocols");
    ASSERT_TRUE(client.run_until([&] { return client.answered(1); }));
    // Still the HTTP/1.1 request it was, less the fields that asked for the switch.
    const std::string echoed = method + " /up?q=1 localhost 11";
    EXPECT_EQ(client.stream(1).status, 200u);
    EXPECT_EQ(client.stream(1).header("content-length"), std::to_string(echoed.size()));
    EXPECT_EQ(client.stream(1).body, method == "HEAD" ? "" : echoed);
    const std::int32_t next = client.submit("POST", "/echo", {}, std::string("after"));
    ASSERT_TRUE(client.run_until([&] { return client.answered(next); }));
    // Stream 1 is taken by the upgraded request, so the client's first own stream is 3.
    EXPECT_EQ(next, 3);
    EXPECT_EQ(client.stream(next).body, "after");
    EXPECT_TRUE(client.goaways().empty());
  }
}

TEST_F(Http2Test, AnyOtherUpgradeIsAnsweredInHttp1) {
  // A valid set of upgrade fields, so the rows that use it fail on one other point: the server's
  // setting, a body or a second HTTP2-Settings.
  const std::string asks = "Connection: Upgrade, HTTP2-Settings\r\nUpgrade: h2c\r\nHTTP2-Settings: AAIAAAAA\r\n";
  struct Row {
    std::string name;
    std::string request;
    // Selects the server run a row belongs to: false for the one that forbids the upgrade, true
    // for the one that permits it, where the request itself must be the reason to stay in
    // HTTP/1.1.
    bool upgrade_allowed = true;
  };
  const std::vector<Row> rows = {
      {"a server that does not allow it", "GET /x HTTP/1.1\r\nHost: localhost\r\n" + asks + "\r\n", false},
      {"a body", "POST /echo HTTP/1.1\r\nHost: localhost\r\n" + asks + "Content-Length: 2\r\n\r\nhi"},
      {"bad settings",
       "GET /x HTTP/1.1\r\nHost: localhost\r\nConnection: Upgrade, HTTP2-Settings\r\nUpgrade: h2c\r\n"
       "HTTP2-Settings: AAIAAAAC\r\n\r\n"},
      {"no settings",
       "GET /x HTTP/1.1\r\nHost: localhost\r\nConnection: Upgrade, HTTP2-Settings\r\nUpgrade: h2c\r\n\r\n"},
      {"settings twice", "GET /x HTTP/1.1\r\nHost: localhost\r\n" + asks + "HTTP2-Settings: AAIAAAAA\r\n\r\n"},
      {"another protocol",
       "GET /x HTTP/1.1\r\nHost: localhost\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n\r\n"},
  };
  for (const bool allowed : {false, true}) {
    start({}, allowed);
    for (const Row& row : rows) {
      if (row.upgrade_allowed != allowed) continue;
      SCOPED_TRACE(row.name);
      RawConnection connection(port_);
      ASSERT_TRUE(connection.send(row.request));
      const auto answer = connection.read_response();
      ASSERT_TRUE(answer);
      EXPECT_EQ(answer->status, 200u);
      EXPECT_EQ(answer->header("Upgrade"), std::nullopt);
      // The connection stays HTTP/1.1.
      ASSERT_TRUE(connection.send("GET /next HTTP/1.1\r\nHost: localhost\r\n\r\n"));
      const auto next = connection.read_response();
      ASSERT_TRUE(next);
      EXPECT_EQ(next->body, "GET /next localhost 11");
    }
    // Ends this server before start() runs again. A cancelled token stays cancelled, so the next
    // server needs a new one, put in place only after the task is done. Clearing task_ also tells
    // the destructor that nothing is left to wait for.
    shutdown_.cancel();
    ASSERT_TRUE(wait_until([&] { return task_->done(); }));
    shutdown_ = {};
    task_.reset();
  }
}

TEST_F(Http2Test, AnUpgradedConnectionClosesGracefullyAfterItsFirstAnswer) {
  start({}, true);
  H2Client client(port_, {.upgrade = H2Upgrade{"GET", "/gate"}});
  ASSERT_EQ(client.upgrade_status_line(), "HTTP/1.1 101 Switching Protocols");
  ASSERT_TRUE(client.run_until([&] { return gate_->arrived.load() == 1; }));
  shutdown_.cancel();
  ASSERT_TRUE(client.run_until([&] { return client.goaways().size() == 2; }));
  // Last id 1 shows that the upgraded request counts as taken in, so the close must wait for its
  // answer.
  EXPECT_EQ(client.goaways()[1].last_stream_id, 1);
  gate_->open.set();
  ASSERT_TRUE(client.run_until([&] { return client.answered(1); }));
  EXPECT_EQ(client.stream(1).body, "opened");
  EXPECT_TRUE(client.wait_closed());
  EXPECT_TRUE(wait_until([&] { return task_->done(); }));
}

}  // namespace
}  // namespace corvane::http
