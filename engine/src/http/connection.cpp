#include "http/connection.hpp"

#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <exception>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>
#include <fmt/format.h>

#include "http/body_encoder.hpp"
#include "http/connection_deadline.hpp"
#include "http/h2c_upgrade.hpp"
#include "http/protocol_sniff.hpp"
#include "runtime/with_timeout.hpp"

namespace corvane::http {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using boost::system::error_code;
using asio::ip::tcp;

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t kFileChunk = 64 * 1024;
constexpr std::size_t kSendfileChunk = 1 << 20;
// How long a connection that leaves a request body unread keeps draining it after its answer.
constexpr std::chrono::seconds kLinger{1};
constexpr std::size_t kHeadReadSize = 16 * 1024;
constexpr std::size_t kBodyReadSize = 64 * 1024;

// A field line that starts with a space or a tab continues the one before (obs-fold, RFC 9112
// 5.2), or, right after the request line, is whitespace before the first field: both refused.
// `head` is a piece of a head; `after_line_end` tells whether the piece before it ended a line.
bool has_line_folding(std::string_view head, bool after_line_end) noexcept {
  if (head.empty()) return false;
  if (after_line_end && (head.front() == ' ' || head.front() == '\t')) return true;
  for (std::size_t at = head.find('\n'); at != std::string_view::npos && at + 1 < head.size();
       at = head.find('\n', at + 1)) {
    if (head[at + 1] == ' ' || head[at + 1] == '\t') return true;
  }
  return false;
}

// Unregisters the connection however its task ends.
class Registration {
 public:
  Registration(std::shared_ptr<ConnectionRegistry> registry, ConnectionRegistry::Id id)
      : registry_(std::move(registry)), id_(id) {}
  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;
  ~Registration() {
    if (id_ != 0) registry_->remove(id_);
  }

 private:
  std::shared_ptr<ConnectionRegistry> registry_;
  ConnectionRegistry::Id id_;
};

// Where the connection stands after one exchange.
enum class Outcome { KeepAlive, Close, Upgrade };

class Http1Connection {
 public:
  Http1Connection(ConnectionControl& control, const Router& router, const ServerOptions& options,
                  beast::flat_buffer& buffer, ConnectionDeadline& deadline)
      : control_(control),
        socket_(control.socket()),
        router_(router),
        options_(options),
        buffer_(buffer),
        deadline_(deadline) {}

  // Serves requests until the connection closes, or until one switches it to HTTP/2: that one is
  // returned, with the socket left open and the bytes after its head still in the buffer.
  asio::awaitable<std::optional<H2cUpgrade>> run() {
    // Writes are tried at once and awaited only when the socket is full (write_all).
    error_code ec;
    socket_.non_blocking(true, ec);
    if (ec) co_return std::nullopt;
    while (!control_.closing()) {
      const Outcome outcome = co_await exchange();
      first_request_ = false;
      if (outcome == Outcome::Upgrade) co_return std::move(upgrade_);
      if (outcome == Outcome::Close) break;
    }
    error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    // Closing with the client's bytes still unread would reset the connection, and a reset can
    // destroy the answer before the client reads it.
    if (body_left_unread_ && !ignored) co_await runtime::with_timeout(discard_input(), kLinger, "linger");
    socket_.close(ignored);
    co_return std::nullopt;
  }

 private:
  void failed(std::string_view what) {
    if (options_.events.connection_failed) options_.events.connection_failed(control_.peer(), std::string(what));
  }

  asio::awaitable<Outcome> exchange() {
    bhttp::request_parser<bhttp::empty_body> head;
    head.header_limit(static_cast<std::uint32_t>(options_.header_limit));
    head.body_limit(boost::none);

    if (const error_code read_error = co_await wait_for_head(head)) co_return co_await read_failed(read_error);
    deadline_.clear();

    Request request;
    if (!take_head(head.get(), request)) co_return co_await refuse(505, "unsupported HTTP version");
    if (request.headers.count("Host") > 1) co_return co_await refuse(400, "more than one Host field");
    if (auto switched = co_await switch_to_http2(request, !head.is_done())) co_return *switched;
    const Router::Selection selection = router_.select(request.method, request.path);
    bool keep_alive = head.get().keep_alive();

    if (!head.is_done()) {
      if (auto refused = co_await receive_body(head, selection, request, keep_alive)) co_return *refused;
    }

    Response response = co_await answer(selection, request);
    keep_alive = keep_alive && !control_.closing();
    const bool sent = co_await send(request, response, keep_alive);
    co_return sent && keep_alive ? Outcome::KeepAlive : Outcome::Close;
  }

  // The first head counts from the accept (its deadline runs since the sniff); a later one may wait
  // `idle` for its first byte, then has `head` to complete. Idle while it waits: a graceful close
  // ends the wait at once.
  asio::awaitable<error_code> wait_for_head(bhttp::request_parser<bhttp::empty_body>& head) {
    if (!first_request_) {
      if (buffer_.size() > 0) {
        deadline_.set(ConnectionDeadline::Wait::Head, options_.deadlines.head);
      } else {
        deadline_.set(ConnectionDeadline::Wait::Idle, options_.deadlines.idle);
      }
    }
    control_.set_idle(true);
    const error_code read_error = co_await read_head(head);
    control_.set_idle(false);
    co_return read_error;
  }

  // Reads the body the head announces into the request, within the route's body limit, or drops it
  // when the route takes none. Nothing when the exchange goes on; else how it ended.
  asio::awaitable<std::optional<Outcome>> receive_body(bhttp::request_parser<bhttp::empty_body>& head,
                                                       const Router::Selection& selection, Request& request,
                                                       bool& keep_alive) {
    if (auto expect = request.headers.get("Expect"); expect && iequals(*expect, "100-continue")) {
      static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      if (!co_await write_all(kContinue)) co_return Outcome::Close;
    }
    if (!selection.options.body_limit) {
      if (const error_code ec = co_await drop_body(head)) co_return co_await body_failed(ec);
      deadline_.clear();
      co_return std::nullopt;
    }
    const std::size_t limit = *selection.options.body_limit;
    const bool answers_oversized = selection.options.handler_answers_oversized;
    // The head was read without a limit; a declared length is checked here, a chunked body by the
    // parser as it arrives.
    const bool declared_too_large = head.content_length() && *head.content_length() > limit;
    if (declared_too_large && !answers_oversized) {
      body_left_unread_ = true;
      co_return co_await refuse(413, "body limit exceeded");
    }
    if (declared_too_large) {
      request.body_too_large = true;
    } else {
      bhttp::request_parser<bhttp::string_body> body(std::move(head));
      body.body_limit(limit);
      const error_code ec = co_await read_body(body);
      if (ec == bhttp::error::body_limit && answers_oversized) {
        request.body_too_large = true;
      } else if (ec == bhttp::error::body_limit) {
        body_left_unread_ = true;
        co_return co_await refuse(413, ec.message());
      } else if (ec) {
        co_return co_await body_failed(ec);
      } else {
        request.body = std::move(body.get().body());
      }
    }
    // The rest of an oversized body is still on the wire: nothing after it can be read.
    if (request.body_too_large) {
      keep_alive = false;
      body_left_unread_ = true;
    }
    deadline_.clear();
    co_return std::nullopt;
  }

  // Sends the 101 when the server allows h2c and the request asks for it acceptably; the request
  // is then answered over HTTP/2. Nothing when it is to be answered here, in HTTP/1.1 (during a
  // graceful close too: the connection then closes after it).
  asio::awaitable<std::optional<Outcome>> switch_to_http2(Request& request, bool has_body) {
    if (!options_.h2c_upgrade || !options_.http2 || control_.closing()) co_return std::nullopt;
    std::optional<std::string> settings = h2c_upgrade_settings(request, has_body);
    if (!settings) co_return std::nullopt;
    static constexpr std::string_view kSwitching =
        "HTTP/1.1 101 Switching Protocols\r\nconnection: Upgrade\r\nupgrade: h2c\r\n\r\n";
    if (!co_await write_all(kSwitching)) co_return Outcome::Close;
    drop_upgrade_fields(request);
    upgrade_.emplace(H2cUpgrade{std::move(request), std::move(*settings)});
    co_return Outcome::Upgrade;
  }

  static bool take_head(const bhttp::request<bhttp::empty_body>& head, Request& request) {
    if (head.version() != 10 && head.version() != 11) return false;
    request.method = std::string(head.method_string());
    request.version = head.version();
    set_target(request, std::string(head.target()));
    for (const auto& field : head) request.headers.add(std::string(field.name_string()), std::string(field.value()));
    return true;
  }

  // Reads the head into `head`: what the buffer holds first, then from the socket. The parser
  // may take a head in pieces (a line at a time); each piece is checked for folded lines.
  asio::awaitable<error_code> read_head(bhttp::request_parser<bhttp::empty_body>& head) {
    bool folded = false;
    bool after_line_end = false;
    for (;;) {
      if (buffer_.size() > 0) {
        error_code ec;
        const std::size_t used = head.put(buffer_.data(), ec);
        const std::string_view taken(static_cast<const char*>(buffer_.data().data()), used);
        if (has_line_folding(taken, after_line_end)) folded = true;
        if (used > 0) after_line_end = taken.back() == '\n';
        buffer_.consume(used);
        if (ec != bhttp::error::need_more) {
          if (!ec && folded) ec = bhttp::error::bad_field;
          co_return ec;
        }
        if (used > 0 && buffer_.size() > 0) continue;
      }
      auto [ec, n] = co_await socket_.async_read_some(buffer_.prepare(kHeadReadSize), kTuple);
      if (ec) co_return ec;
      if (deadline_.waiting_for() == ConnectionDeadline::Wait::Idle) {
        deadline_.set(ConnectionDeadline::Wait::Head, options_.deadlines.head);
      }
      buffer_.commit(n);
    }
  }

  // Feeds `parser` the body from the buffer and the socket until it is done; the body may pause
  // for at most `deadlines.body` between two reads. `prepare` runs before each put (a buffer
  // body's room); a put that asks for room (need_buffer) returns to the caller.
  template <class Parser, class Prepare>
  asio::awaitable<error_code> feed_body(Parser& parser, Prepare prepare) {
    parser.eager(true);
    for (;;) {
      if (parser.is_done()) co_return error_code{};
      if (buffer_.size() > 0) {
        prepare(parser);
        error_code ec;
        const std::size_t used = parser.put(buffer_.data(), ec);
        buffer_.consume(used);
        if (ec == bhttp::error::need_buffer) co_return ec;
        if (ec && ec != bhttp::error::need_more) co_return ec;
        if (parser.is_done()) co_return error_code{};
        if (!ec && used > 0) continue;
      }
      deadline_.set(ConnectionDeadline::Wait::Body, options_.deadlines.body);
      auto [ec, n] = co_await socket_.async_read_some(buffer_.prepare(kBodyReadSize), kTuple);
      if (ec == asio::error::eof) {
        error_code end;
        parser.put_eof(end);
        co_return end ? end : error_code(bhttp::error::partial_message);
      }
      if (ec) co_return ec;
      buffer_.commit(n);
    }
  }

  asio::awaitable<error_code> read_body(bhttp::request_parser<bhttp::string_body>& body) {
    co_return co_await feed_body(body, [](auto&) {});
  }

  asio::awaitable<error_code> drop_body(bhttp::request_parser<bhttp::empty_body>& head) {
    bhttp::request_parser<bhttp::buffer_body> body(std::move(head));
    body.body_limit(boost::none);
    std::array<char, 16 * 1024> scratch;
    const auto room = [&scratch](bhttp::request_parser<bhttp::buffer_body>& parser) {
      parser.get().body().data = scratch.data();
      parser.get().body().size = scratch.size();
    };
    for (;;) {
      const error_code ec = co_await feed_body(body, room);
      if (ec != bhttp::error::need_buffer) co_return ec;
    }
  }

  asio::awaitable<Outcome> body_failed(const error_code& ec) {
    if (ec == asio::error::operation_aborted && deadline_.expired() == ConnectionDeadline::Wait::Body) {
      body_left_unread_ = true;
      co_return co_await refuse(408, "request body stalled");
    }
    if (is_quiet(ec)) co_return Outcome::Close;
    const bool malformed = ec.category() == make_error_code(bhttp::error::bad_method).category() &&
                           ec != bhttp::error::partial_message;
    if (malformed) co_return co_await refuse(400, ec.message());
    failed(ec.message());
    co_return Outcome::Close;
  }

  asio::awaitable<void> discard_input() {
    std::array<char, 16 * 1024> scratch;
    for (;;) {
      auto [ec, n] = co_await socket_.async_read_some(asio::buffer(scratch), kTuple);
      if (ec) co_return;
    }
  }

  asio::awaitable<Response> answer(const Router::Selection& selection, Request& request) {
    std::exception_ptr failure;
    try {
      co_return co_await router_.dispatch(selection, request);
    } catch (...) {
      failure = std::current_exception();
    }
    // A handler that throws is a bug; the client still gets an answer and the connection lives on.
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& error) {
      failed(fmt::format("handler failed: {}", error.what()));
    } catch (...) {
      failed("handler failed");
    }
    co_return Response::empty(500);
  }

  bool is_quiet(const error_code& ec) const {
    // The peer went away between requests, or our own graceful close cancelled an idle read.
    return ec == bhttp::error::end_of_stream || (ec == asio::error::operation_aborted && control_.closing()) ||
           ec == asio::error::eof;
  }

  asio::awaitable<Outcome> read_failed(const error_code& ec) {
    if (ec == asio::error::operation_aborted) {
      const ConnectionDeadline::Wait expired = deadline_.expired();
      // Nothing of a request yet: an idle connection, or one that never sent a byte.
      if (expired == ConnectionDeadline::Wait::Idle) co_return Outcome::Close;
      if (expired == ConnectionDeadline::Wait::Head) {
        if (buffer_.size() == 0 && !first_request_) co_return Outcome::Close;
        if (buffer_.size() == 0) {
          failed("no request in time");
          co_return Outcome::Close;
        }
        co_return co_await refuse(408, "request head not complete in time");
      }
    }
    if (is_quiet(ec)) co_return Outcome::Close;
    if (ec == bhttp::error::header_limit) co_return co_await refuse(431, ec.message());
    const bool malformed = ec.category() == make_error_code(bhttp::error::bad_method).category() &&
                           ec != bhttp::error::partial_message;
    if (malformed) co_return co_await refuse(400, ec.message());
    failed(ec.message());
    co_return Outcome::Close;
  }

  // Answers a request the connection cannot go on from, then closes.
  asio::awaitable<Outcome> refuse(unsigned status, std::string_view reason) {
    failed(reason);
    const std::string head = fmt::format("HTTP/1.1 {} {}\r\ncontent-length: 0\r\nconnection: close\r\n\r\n", status,
                                         std::string_view(bhttp::obsolete_reason(bhttp::int_to_status(status))));
    co_await write_all(head);
    co_return Outcome::Close;
  }

  static bool has_no_body(unsigned status) { return (status >= 100 && status < 200) || status == 204 || status == 304; }

  std::string head_text(const Request& request, const Response& response, bool keep_alive, bool chunked,
                        std::optional<std::uint64_t> content_length) const {
    std::string head;
    head.reserve(256);
    fmt::format_to(std::back_inserter(head), "HTTP/1.1 {} {}\r\n", response.status,
                   std::string_view(bhttp::obsolete_reason(bhttp::int_to_status(response.status))));
    for (const auto& [name, value] : response.headers.fields()) {
      if (iequals(name, "Content-Length") || iequals(name, "Transfer-Encoding") || iequals(name, "Connection")) {
        continue;
      }
      head.append(name).append(": ").append(value).append("\r\n");
    }
    if (content_length) fmt::format_to(std::back_inserter(head), "content-length: {}\r\n", *content_length);
    if (chunked) head.append("transfer-encoding: chunked\r\n");
    if (!keep_alive) {
      head.append("connection: close\r\n");
    } else if (request.version == 10) {
      head.append("connection: keep-alive\r\n");
    }
    head.append("\r\n");
    return head;
  }

  // False when the connection cannot carry another response.
  asio::awaitable<bool> send(const Request& request, Response& response, bool& keep_alive) {
    const bool bodyless = has_no_body(response.status);
    const bool send_body = !bodyless && !request.is_head();
    if (response.encode_with) {
      // The length is known only at the end: chunked for HTTP/1.1, end of connection for HTTP/1.0.
      const bool chunked = request.version == 11 && !bodyless;
      if (!chunked) keep_alive = false;
      const std::string head = head_text(request, response, keep_alive, chunked, std::nullopt);
      if (!send_body) co_return co_await write_all(head);
      co_return co_await send_encoded(head, std::get<FileBody>(response.body), *response.encode_with, chunked);
    }
    const std::optional<std::uint64_t> length =
        bodyless ? std::nullopt : std::optional<std::uint64_t>(response.body_size());
    const std::string head = head_text(request, response, keep_alive, false, length);
    if (!send_body) co_return co_await write_all(head);
    if (const auto* text = std::get_if<std::string>(&response.body)) {
      co_return co_await write_all(std::array<asio::const_buffer, 2>{asio::buffer(head), asio::buffer(*text)});
    }
    co_return co_await send_file(head, std::get<FileBody>(response.body));
  }

  asio::awaitable<bool> write_all(std::string_view bytes) {
    co_return co_await write_all(std::array<asio::const_buffer, 1>{asio::buffer(bytes)});
  }

  // Writes at once what the socket takes and waits only for the rest: a response that fits the
  // socket's buffer costs no round through the scheduler, and a large one is produced in one go
  // while the peer keeps up.
  template <std::size_t N>
  asio::awaitable<bool> write_all(std::array<asio::const_buffer, N> parts) {
    error_code ec;
    std::size_t written = asio::write(socket_, parts, ec);
    if (!ec) co_return true;
    if (ec != asio::error::would_block && ec != asio::error::try_again) co_return false;
    std::array<asio::const_buffer, N> rest = parts;
    for (asio::const_buffer& part : rest) {
      const std::size_t skipped = std::min(written, part.size());
      part += skipped;
      written -= skipped;
    }
    deadline_.set(ConnectionDeadline::Wait::Send, options_.deadlines.send);
    auto [wait_error, n] = co_await asio::async_write(socket_, rest, kTuple);
    co_return !wait_error;
  }

  // The head goes out with MSG_MORE so that it shares a segment with the file's first bytes.
  asio::awaitable<bool> send_file(std::string_view head, const FileBody& body) {
    while (!head.empty()) {
      const ssize_t sent = ::send(socket_.native_handle(), head.data(), head.size(), MSG_MORE | MSG_NOSIGNAL);
      if (sent > 0) {
        head.remove_prefix(static_cast<std::size_t>(sent));
        continue;
      }
      if (sent < 0 && errno == EINTR) continue;
      if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        deadline_.set(ConnectionDeadline::Wait::Send, options_.deadlines.send);
        auto [wait_error] = co_await socket_.async_wait(tcp::socket::wait_write, kTuple);
        if (wait_error) co_return false;
        continue;
      }
      co_return false;
    }
    off_t offset = static_cast<off_t>(body.offset);
    std::uint64_t remaining = body.length;
    while (remaining > 0) {
      const std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, kSendfileChunk));
      const ssize_t sent = ::sendfile(socket_.native_handle(), body.file->get(), &offset, chunk);
      if (sent > 0) {
        remaining -= static_cast<std::uint64_t>(sent);
        continue;
      }
      if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        deadline_.set(ConnectionDeadline::Wait::Send, options_.deadlines.send);
        auto [wait_error] = co_await socket_.async_wait(tcp::socket::wait_write, kTuple);
        if (wait_error) co_return false;
        continue;
      }
      if (sent < 0 && errno == EINTR) continue;
      // The file shrank under us or the socket failed: the promised length cannot be kept.
      co_return false;
    }
    co_return true;
  }

  asio::awaitable<bool> send_encoded(std::string head, const FileBody& body, ContentCoding coding, bool chunked) {
    std::unique_ptr<BodyEncoder> encoder = BodyEncoder::create(coding);
    std::string pending = std::move(head);
    std::string input(kFileChunk, '\0');
    std::string encoded;
    std::uint64_t offset = body.offset;
    std::uint64_t remaining = body.length;
    bool last = false;
    while (!last) {
      const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, kFileChunk));
      std::size_t got = 0;
      while (got < wanted) {
        const ssize_t n = ::pread(body.file->get(), input.data() + got, wanted - got, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) co_return false;
        got += static_cast<std::size_t>(n);
      }
      offset += got;
      remaining -= got;
      last = remaining == 0;
      encoded.clear();
      if (!encoder->encode(std::string_view(input.data(), got), last, encoded)) co_return false;
      if (chunked && !encoded.empty()) {
        fmt::format_to(std::back_inserter(pending), "{:x}\r\n", encoded.size());
        pending.append(encoded).append("\r\n");
      } else if (!chunked) {
        pending.append(encoded);
      }
      if (last && chunked) pending.append("0\r\n\r\n");
      if (pending.size() >= kFileChunk || last) {
        if (!co_await write_all(pending)) co_return false;
        pending.clear();
      }
    }
    co_return true;
  }

  ConnectionControl& control_;
  tcp::socket& socket_;
  const Router& router_;
  const ServerOptions& options_;
  beast::flat_buffer& buffer_;
  ConnectionDeadline& deadline_;
  bool first_request_ = true;
  bool body_left_unread_ = false;
  std::optional<H2cUpgrade> upgrade_;
};

// Reads until the first bytes tell the protocol. An idle wait: a graceful close ends it.
asio::awaitable<std::optional<Sniffed>> sniff(ConnectionControl& control, beast::flat_buffer& buffer) {
  for (;;) {
    const std::string_view seen(static_cast<const char*>(buffer.data().data()), buffer.size());
    const Sniffed sniffed = sniff_protocol(seen);
    if (sniffed != Sniffed::NeedMore) co_return sniffed;
    control.set_idle(true);
    auto [ec, n] = co_await control.socket().async_read_some(buffer.prepare(4096), kTuple);
    control.set_idle(false);
    if (ec) co_return std::nullopt;
    buffer.commit(n);
  }
}

// Sniffs the protocol and serves the connection in it.
asio::awaitable<void> serve_protocol(std::shared_ptr<ConnectionControl> control, std::shared_ptr<const Router> router,
                                     std::shared_ptr<const ServerOptions> options, ConnectionDeadline& deadline) {
  beast::flat_buffer buffer;
  const std::optional<Sniffed> protocol = co_await sniff(*control, buffer);
  if (!protocol) {
    if (deadline.expired() == ConnectionDeadline::Wait::Head && options->events.connection_failed) {
      options->events.connection_failed(control->peer(), "no request in time");
    }
    co_return;
  }
  if (*protocol == Sniffed::Http2) {
    deadline.clear();
    if (!options->http2) {
      if (options->events.connection_failed) {
        options->events.connection_failed(control->peer(), "HTTP/2 is not served on this port");
      }
      co_return;
    }
    std::string received(static_cast<const char*>(buffer.data().data()), buffer.size());
    PrefaceConnection handed_over{&control->socket(), std::move(received), router, control};
    co_await options->http2(std::move(handed_over));
    co_return;
  }
  // The head deadline set at the accept goes on: the first head counts from there.
  Http1Connection connection(*control, *router, *options, buffer, deadline);
  std::optional<H2cUpgrade> upgrade = co_await connection.run();
  if (!upgrade) co_return;
  deadline.clear();
  // What the client sent after the upgrade request, its preface at least in part, is already here.
  std::string received(static_cast<const char*>(buffer.data().data()), buffer.size());
  PrefaceConnection handed_over{&control->socket(), std::move(received), router, control, std::move(upgrade)};
  co_await options->http2(std::move(handed_over));
}

}  // namespace

asio::awaitable<void> serve_connection(std::shared_ptr<ConnectionControl> control, std::shared_ptr<const Router> router,
                                       std::shared_ptr<const ServerOptions> options,
                                       std::shared_ptr<ConnectionRegistry> registry) {
  const asio::any_io_executor strand = co_await asio::this_coro::executor;
  const ConnectionRegistry::Id id = registry->add(control, strand);
  if (id == 0) co_return;  // the server is shutting down: close unserved
  Registration registration(registry, id);

  // The deadlines of HTTP/1.1 and of the sniff; HTTP/2 keeps its own. The first head is due
  // `head` after the accept.
  ConnectionDeadline deadline(control->socket(), options->deadlines.shortest());
  deadline.set(ConnectionDeadline::Wait::Head, options->deadlines.head);
  using namespace asio::experimental::awaitable_operators;
  co_await (serve_protocol(control, std::move(router), options, deadline) || deadline.watch());
}

}  // namespace corvane::http
