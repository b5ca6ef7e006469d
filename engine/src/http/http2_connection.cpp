/*
 * Serves one HTTP/2 connection by driving an nghttp2 session from a single coroutine loop: flush
 * output, test for the end, wait for readiness or a deadline, check deadlines, read. Bytes read go
 * into nghttp2, whose callbacks create a Stream per request, fill in its fields and body, and
 * spawn a task that waits for the request, dispatches it through the router and submits the
 * answer. Submitting only queues frames, so a task wakes the loop, which pulls the frames and body
 * pieces out at the next flush. Loop, callbacks and tasks share the stream map, the flags and the
 * session without locks, so they must run one at a time. At the end the tasks are cancelled and
 * waited for before the connection object goes away.
 */
#include "http/http2_connection.hpp"

#include <nghttp2/nghttp2.h>

#include <array>
#include <charconv>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <unordered_map>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "http/connection_control.hpp"
#include "http/http2_body_source.hpp"
#include "http/http2_fields.hpp"
#include "http/router.hpp"
#include "runtime/async_event.hpp"
#include "runtime/with_timeout.hpp"

namespace corvane::http {

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;

// Errors come back as values, not exceptions, which wait() depends on: the || operator waits for
// one success, and a timer wait cancelled by wake() would otherwise count as a failure and leave
// the socket waits pending.
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
// The size of one socket read; four full reads reach the limit of a turn below.
constexpr std::size_t kReadChunk = 64 * 1024;
// At most this much is read in one turn, so that answers go out during a large upload.
constexpr std::size_t kReadTurn = 256 * 1024;
// Frames are produced only while less than this waits for the socket: bodies are pulled as the
// socket drains.
constexpr std::size_t kWriteHigh = 64 * 1024;
// A field block this many times the announced limit ends the connection.
constexpr std::size_t kFieldBlockHardFactor = 4;
// How long the peer gets to close its side after ours is closed.
constexpr std::chrono::seconds kLinger{1};
// A PING carries exactly eight opaque bytes, and the peer's acknowledgement echoes them;
// on_frame_recv compares them to recognise the answer to the closing PING.
constexpr std::array<std::uint8_t, 8> kClosePing = {'c', 'l', 'o', 's', 'i', 'n', 'g', '!'};

struct SessionDeleter {
  void operator()(nghttp2_session* session) const noexcept { nghttp2_session_del(session); }
};
struct CallbacksDeleter {
  void operator()(nghttp2_session_callbacks* callbacks) const noexcept { nghttp2_session_callbacks_del(callbacks); }
};
struct OptionDeleter {
  void operator()(nghttp2_option* option) const noexcept { nghttp2_option_del(option); }
};
using SessionPtr = std::unique_ptr<nghttp2_session, SessionDeleter>;

// HTTP gives these statuses no content, so respond() sends neither a length nor DATA frames for
// them.
bool has_no_body(unsigned status) { return (status >= 100 && status < 200) || status == 204 || status == 304; }

// On a non-blocking socket these mean "nothing now", not a failure; callers go back to waiting for
// readiness.
bool would_block(const error_code& ec) { return ec == asio::error::would_block || ec == asio::error::try_again; }

// Frames of one kind within a window of time.
struct FloodCount {
  Clock::time_point window_start{};
  unsigned seen = 0;

  // Counts in fixed windows, each opened by the first frame after the last one ran out. With a
  // limit of 100 the 100th frame passes and the 101st exceeds; 100 late in one window and 100
  // early in the next both pass.
  bool exceeds(Clock::time_point now, std::chrono::milliseconds window, unsigned limit) {
    if (now - window_start >= window) {
      window_start = now;
      seen = 0;
    }
    return ++seen > limit;
  }
};

// One request and its answer. The connection's map, the task and the task's completion handler
// share ownership, so a Stream can outlive its place in the map. The flags are set by the
// callbacks and check_deadlines(), and answer() reads them when it resumes to choose between a
// refusal and the handler.
struct Stream {
  explicit Stream(std::int32_t stream_id) : id(stream_id) {}

  std::int32_t id;
  Http2RequestHead head;
  Request request;
  Router::Selection selection;
  // Never reset, so trailers add to the same total as the head.
  std::size_t field_bytes = 0;
  // Its field block began (head) or the last of its body arrived (body), for the deadlines.
  Clock::time_point last_progress = Clock::now();
  bool oversized = false;   // its fields exceed the limit: 431
  bool too_large = false;   // its body exceeds the route's limit: 413
  bool complete = false;    // END_STREAM arrived
  bool closed = false;      // nghttp2 is done with it: nothing more is submitted
  bool running = false;     // its task has not ended
  bool started = false;     // its field block is complete
  bool timed_out = false;   // its body stalled: 408
  bool duplicate_host = false;  // two Host fields (or Host beside a different :authority): 400
  // Tells the task to stop waiting, not why: answer() looks at the flags afterwards.
  runtime::AsyncEvent request_done;
  // The running task is bound to this signal's slot, so the Stream must live until the task has
  // completed.
  asio::cancellation_signal cancel;
  // nghttp2 holds a bare pointer to this while it sends, so it must stay in place until the stream
  // closes.
  std::unique_ptr<Http2BodySource> body;
};

// nghttp2 callbacks must not throw: a failure there ends the session instead.
template <class F>
int guarded(F&& f) noexcept {
  try {
    return f();
  } catch (...) {
    return NGHTTP2_ERR_CALLBACK_FAILURE;
  }
}

// Lives for one call of run(). Its address is given to nghttp2 and captured by the tasks and the
// close hook, so it must not move, and must not be destroyed while running_ is above zero.
class Http2Connection {
 public:
  // Socket, options and events are kept by reference and must outlive this object. Members are
  // initialised in the order of their declaration, so executor_ has to stay declared before wake_,
  // which is built from it.
  Http2Connection(PrefaceConnection connection, const Http2Options& options, const ServerEvents& events,
                  asio::any_io_executor executor)
      : socket_(*connection.socket),
        received_(std::move(connection.received)),
        router_(std::move(connection.router)),
        control_(std::move(connection.control)),
        upgrade_(std::move(connection.upgrade)),
        options_(options),
        events_(events),
        executor_(std::move(executor)),
        wake_(executor_) {}

  asio::awaitable<void> run() {
    if (!start_session()) co_return;
    if (upgrade_ && !take_upgrade()) co_return;
    control_->set_close_hook([this] { begin_close(); });
    // A close that began before the hook was set would otherwise go unnoticed. Should both paths
    // call begin_close(), the second call does nothing.
    if (control_->closing()) begin_close();
    error_code ec;
    socket_.non_blocking(true, ec);
    // Bytes that arrived together with the preface are no longer in the socket, so they are fed
    // before the first read. If they fail the session, the loop below still runs to send the
    // GOAWAY.
    if (!ec && feed(reinterpret_cast<const std::uint8_t*>(received_.data()), received_.size())) {
      received_.clear();
    }
    while (!ec) {
      // Flushing comes first in each turn, so whatever the last read or a stream's task queued
      // goes out before done() judges and before the loop sleeps.
      if (!flush()) break;
      if (done()) break;
      co_await wait();
      check_deadlines();
      if (!read_available()) break;
    }
    // The hook captures this object, so it is removed before the object can go.
    control_->set_close_hook(nullptr);
    // Tasks use the session and this connection, so they must have ended before run() returns.
    co_await end_streams();
    co_await linger();
    error_code ignored;
    socket_.close(ignored);
  }

 private:
  // Moves only forward: No, Notice, Final, or straight from No to Final when no stream is open and
  // no task runs.
  enum class Closing { No, Notice, Final };

  void report(std::string_view what) {
    if (events_.connection_failed) events_.connection_failed(control_->peer(), std::string(what));
  }

  // Null once the stream has closed. The pointer is good only until on_stream_close erases the
  // entry; code that keeps a stream longer copies the shared_ptr.
  Stream* find(std::int32_t id) {
    auto it = streams_.find(id);
    return it == streams_.end() ? nullptr : it->second.get();
  }

  // ---- session ----

  bool start_session() {
    nghttp2_session_callbacks* raw_callbacks = nullptr;
    if (nghttp2_session_callbacks_new(&raw_callbacks) != 0) return false;
    // Owned here so that each early return frees it; nghttp2 copies the callbacks into the
    // session, so they need not outlive this method.
    std::unique_ptr<nghttp2_session_callbacks, CallbacksDeleter> callbacks(raw_callbacks);
    nghttp2_session_callbacks_set_on_begin_headers_callback(callbacks.get(), &on_begin_headers);
    nghttp2_session_callbacks_set_on_header_callback(callbacks.get(), &on_header);
    nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks.get(), &on_frame_recv);
    nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks.get(), &on_data_chunk_recv);
    nghttp2_session_callbacks_set_on_stream_close_callback(callbacks.get(), &on_stream_close);
    nghttp2_session_callbacks_set_on_frame_send_callback(callbacks.get(), &on_frame_send);

    nghttp2_option* raw_option = nullptr;
    if (nghttp2_option_new(&raw_option) != 0) return false;
    std::unique_ptr<nghttp2_option, OptionDeleter> option(raw_option);
    // Priorities are not used, so closed streams need not be kept for the priority tree.
    nghttp2_option_set_no_closed_streams(option.get(), 1);

    nghttp2_session* raw_session = nullptr;
    // The user data is this connection, which self() casts back in each callback.
    if (nghttp2_session_server_new2(&raw_session, callbacks.get(), this, option.get()) != 0) return false;
    session_.reset(raw_session);
    const std::array<nghttp2_settings_entry, 2> settings = {{
        {NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, options_.max_concurrent_streams},
        {NGHTTP2_SETTINGS_MAX_HEADER_LIST_SIZE, options_.header_list_limit},
    }};
    // Only queued here and sent by the first flush. A server's first frame has to be SETTINGS, so
    // nothing may be submitted before this.
    return nghttp2_submit_settings(session_.get(), NGHTTP2_FLAG_NONE, settings.data(), settings.size()) == 0;
  }

  // Stream 1 is the request that asked for the upgrade, complete already; the client's preface
  // and SETTINGS follow the 101.
  bool take_upgrade() {
    const auto* payload = reinterpret_cast<const std::uint8_t*>(upgrade_->settings.data());
    // Applies the client's settings and opens stream 1 with its request side already ended.
    // nghttp2 must be told of a HEAD request, because it did not see the method itself.
    const int taken = nghttp2_session_upgrade2(session_.get(), payload, upgrade_->settings.size(),
                                               upgrade_->request.is_head() ? 1 : 0, nullptr);
    if (taken != 0) {
      report(fmt::format("h2c upgrade: {}", nghttp2_strerror(taken)));
      return false;
    }
    // No HEADERS frame arrives for stream 1, so on_begin_headers will not create its entry. It is
    // marked complete before launch(), so its task does not wait for a body.
    auto stream = std::make_shared<Stream>(1);
    stream->request = std::move(upgrade_->request);
    upgrade_.reset();
    streams_.emplace(stream->id, stream);
    complete(*stream);
    launch(stream);
    return true;
  }

  // False once the session has failed; what it queued (a GOAWAY) still goes out.
  bool feed(const std::uint8_t* data, std::size_t size) {
    // The callbacks run inside this call. For a 101st PING in a window with a limit of 100,
    // flood() sets calm_reason_, on_frame_recv returns a failure, the call returns a negative
    // value, and the GOAWAY queued below says ENHANCE_YOUR_CALM.
    const ssize_t taken = nghttp2_session_mem_recv(session_.get(), data, size);
    if (taken >= 0 && !calm_reason_) return true;
    const bool calm = calm_reason_ || taken == NGHTTP2_ERR_FLOODED;
    // The flood's own reason is preferred, since nghttp2 would only say that a callback failed.
    report(calm_reason_ ? *calm_reason_ : std::string(nghttp2_strerror(static_cast<int>(taken))));
    // Keeps on_frame_send from reporting the same failure again when the GOAWAY goes out.
    reported_ = true;
    nghttp2_session_terminate_session(session_.get(), calm ? NGHTTP2_ENHANCE_YOUR_CALM : NGHTTP2_PROTOCOL_ERROR);
    failed_ = true;
    return false;
  }

  // Takes in what the socket has. False when the peer is gone.
  bool read_available() {
    std::size_t total = 0;
    while (total < kReadTurn && !failed_ && nghttp2_session_want_read(session_.get())) {
      error_code ec;
      const std::size_t n = socket_.read_some(asio::buffer(read_buffer_), ec);
      if (would_block(ec)) return true;
      if (ec) {
        // A peer that closes or resets is an ordinary end and is not reported.
        if (ec != asio::error::eof && ec != asio::error::connection_reset) report(ec.message());
        return false;
      }
      total += n;
      // True although the session failed: the loop has to go on so that flush() can send the
      // GOAWAY.
      if (!feed(read_buffer_.data(), n)) return true;
    }
    return true;
  }

  // Produces frames while the socket takes them. False when the socket failed.
  bool flush() {
    for (;;) {
      // Only the unsent part counts. The test comes before each piece, so with 65,000 bytes
      // waiting one more is still taken and the total may pass the mark by that piece.
      while (out_.size() - out_sent_ < kWriteHigh) {
        const std::uint8_t* data = nullptr;
        const ssize_t n = nghttp2_session_mem_send(session_.get(), &data);
        if (n < 0) {
          report(nghttp2_strerror(static_cast<int>(n)));
          return false;
        }
        if (n == 0) break;
        // Copied, because nghttp2's pointer is valid only until the next call on the session's
        // send side.
        out_.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(n));
      }
      if (out_sent_ == out_.size()) {
        out_.clear();
        out_sent_ = 0;
        return true;
      }
      error_code ec;
      out_sent_ += socket_.write_some(asio::buffer(out_.data() + out_sent_, out_.size() - out_sent_), ec);
      // A full socket is no failure: nothing was written, the rest stays in out_, and wait()
      // watches for writability.
      if (ec && !would_block(ec)) return false;
      if (out_sent_ < out_.size()) {
        out_.erase(0, out_sent_);
        out_sent_ = 0;
        if (ec) return true;  // full: wait until it drains
      }
    }
  }

  // Giving up ends the loop even with output unsent. Otherwise unsent output keeps it alive, and
  // after that it ends once the session has failed or nghttp2 expects no more input, as after a
  // GOAWAY with its streams finished.
  bool done() {
    if (gave_up_) return true;
    if (out_sent_ < out_.size() || nghttp2_session_want_write(session_.get())) return false;
    return failed_ || !nghttp2_session_want_read(session_.get());
  }

  // Until the socket is readable or writable (when output waits), a stream has news, or a
  // deadline passes. Only readiness is awaited, so cancelling the losers loses no bytes.
  asio::awaitable<void> wait() {
    using namespace asio::experimental::awaitable_operators;
    note_idle(Clock::now());
    // A wake() that came while nothing was waiting had no timer wait to cancel; the flag preserves
    // it, so the loop takes another turn instead of sleeping past the news.
    if (woken_) {
      woken_ = false;
      co_return;
    }
    wake_.expires_at(next_deadline());
    const bool reading = !failed_ && nghttp2_session_want_read(session_.get()) != 0;
    // Writability is awaited only with output pending: an idle socket is nearly always writable,
    // and the wait would return at once, again and again.
    const bool writing = out_sent_ < out_.size();
    // With nothing more to read, what is left is the last frames (a GOAWAY): a peer that does not
    // read them, a flooding one say, gets a moment, not forever.
    if (!reading && !drain_deadline_) {
      drain_deadline_ = Clock::now() + kLinger;
      wake_.expires_at(next_deadline());
    }
    if (reading && writing) {
      // Which wait finished does not matter: the loop looks at the socket, the streams and the
      // deadlines afresh on each turn.
      co_await (socket_.async_wait(tcp::socket::wait_read, kTuple) ||
                socket_.async_wait(tcp::socket::wait_write, kTuple) || wake_.async_wait(kTuple));
    } else if (reading) {
      co_await (socket_.async_wait(tcp::socket::wait_read, kTuple) || wake_.async_wait(kTuple));
    } else if (writing) {
      co_await (socket_.async_wait(tcp::socket::wait_write, kTuple) || wake_.async_wait(kTuple));
    } else {
      co_await wake_.async_wait(kTuple);
    }
    woken_ = false;
  }

  // Needs both steps: the cancel ends a wait in progress, the flag covers a call made between
  // waits.
  void wake() {
    woken_ = true;
    wake_.cancel();
  }

  // The peer may still be sending (frames that crossed our GOAWAY): closing with unread bytes
  // would reset the connection and could destroy the GOAWAY before the peer reads it.
  asio::awaitable<void> linger() {
    error_code ec;
    // Sends the end of our output while still letting the peer's input be read, up to its own
    // close.
    socket_.shutdown(tcp::socket::shutdown_send, ec);
    if (ec) co_return;
    co_await runtime::with_timeout(discard_input(), kLinger, "linger");
  }

  asio::awaitable<void> discard_input() {
    for (;;) {
      auto [ec, n] = co_await socket_.async_read_some(asio::buffer(read_buffer_), kTuple);
      // Any error ends this, and the peer's normal close arrives as one (eof).
      if (ec) co_return;
    }
  }

  // ---- graceful close ----

  void begin_close() {
    // Only the first call counts, so the close hook and the idle deadline may both ask for a close
    // without restarting its deadlines.
    if (closing_ != Closing::No || !session_) return;
    const Clock::time_point now = Clock::now();
    close_deadline_ = now + options_.close_limit;
    // Both are checked because a stream that has left the map may still have a task running.
    if (streams_.empty() && running_ == 0) {
      final_goaway();
    } else {
      // The notice names the highest possible stream id, so it refuses nothing yet. The PING goes
      // after it, so its acknowledgement shows that the peer has received the notice. With the
      // default options, an unanswered PING leads to the final GOAWAY after 1 s, and the whole
      // close is cut off after 4 s.
      nghttp2_submit_shutdown_notice(session_.get());
      nghttp2_submit_ping(session_.get(), NGHTTP2_FLAG_NONE, kClosePing.data());
      closing_ = Closing::Notice;
      ping_deadline_ = now + options_.ping_ack_wait;
    }
    wake();
  }

  // Streams the peer opened before it saw the notice are all in by now.
  void final_goaway() {
    closing_ = Closing::Final;
    // If streams 1, 3 and 5 were taken in, this announces 5; a peer that had also sent 7 then
    // knows it was not processed and may repeat it elsewhere.
    nghttp2_submit_goaway(session_.get(), NGHTTP2_FLAG_NONE, nghttp2_session_get_last_proc_stream_id(session_.get()),
                          NGHTTP2_NO_ERROR, nullptr, 0);
  }

  Clock::time_point next_deadline() const {
    // The maximum stands for no deadline at all. A deadline tested in check_deadlines() but left
    // out here would be noticed only when something else woke the loop.
    Clock::time_point next = Clock::time_point::max();
    if (closing_ == Closing::Notice) next = std::min(next, ping_deadline_);
    if (closing_ != Closing::No) next = std::min(next, close_deadline_);
    if (drain_deadline_) next = std::min(next, *drain_deadline_);
    const ConnectionDeadlines& limits = options_.deadlines;
    if (idle_since_ && closing_ == Closing::No) next = std::min(next, *idle_since_ + limits.idle);
    if (send_blocked_since_) next = std::min(next, *send_blocked_since_ + limits.send);
    for (const auto& [id, stream] : streams_) {
      if (stream->complete || stream->closed || stream->timed_out) continue;
      // For the field block the time runs from its first frame, since last_progress is not renewed
      // until the block is complete. For the body it runs anew from each chunk, so a slow but
      // steady upload does not expire.
      next = std::min(next, stream->last_progress + (stream->started ? limits.body : limits.head));
    }
    return next;
  }

  // When the connection went without streams, for the idle deadline; unset while it has some.
  void note_idle(Clock::time_point now) {
    if (!streams_.empty() || running_ > 0) {
      idle_since_.reset();
    } else if (!idle_since_) {
      idle_since_ = now;
    }
    if (out_sent_ < out_.size()) {
      if (!send_blocked_since_) send_blocked_since_ = now;
    } else {
      send_blocked_since_.reset();
    }
  }

  void check_deadlines() {
    const Clock::time_point now = Clock::now();
    const ConnectionDeadlines& limits = options_.deadlines;
    // With no streams left this goes straight to the final GOAWAY.
    if (idle_since_ && now - *idle_since_ >= limits.idle && closing_ == Closing::No) begin_close();
    if (send_blocked_since_ && now - *send_blocked_since_ >= limits.send) {
      report("the peer took no output in time");
      gave_up_ = true;
    }
    for (auto& [id, stream] : streams_) {
      // Stream 1 of an upgrade never has started set; being complete from the beginning, it is
      // passed over here and not taken for an unfinished field block.
      if (stream->complete || stream->closed || stream->timed_out) continue;
      if (!stream->started && now - stream->last_progress >= limits.head) {
        report(fmt::format("stream {}: header fields not complete in time", stream->id));
        gave_up_ = true;
      } else if (stream->started && !stream->too_large && now - stream->last_progress >= limits.body) {
        // Ends only this request: the task wakes and answers 408. An unfinished field block,
        // above, gives up the whole connection.
        stream->timed_out = true;
        stream->request_done.set();
      }
    }
    if (closing_ == Closing::Notice && now >= ping_deadline_) final_goaway();
    if (closing_ != Closing::No && now >= close_deadline_) {
      report("streams still open at the end of the graceful close");
      gave_up_ = true;
    }
    if (drain_deadline_ && now >= *drain_deadline_) gave_up_ = true;
  }

  // ---- streams ----

  void start_stream(const std::shared_ptr<Stream>& stream) {
    stream->started = true;
    stream->last_progress = Clock::now();
    // launch() routes by the method and path in the request, so finish() has to fill it first.
    stream->duplicate_host = stream->head.conflicting_host();
    stream->head.finish(stream->request);
    launch(stream);
  }

  // Chooses the stream's route and starts its task.
  void launch(const std::shared_ptr<Stream>& stream) {
    stream->selection = router_->select(stream->request.method, stream->request.path);
    if (const auto& limit = stream->selection.options.body_limit) {
      // Refuses a declared body before it arrives: with a limit of 1000, a content-length of 5000
      // sets too_large at once and the task does not wait. A value too big for 64 bits fails to
      // parse and is not judged here; on_data_chunk_recv still counts the bytes.
      if (auto declared = stream->request.headers.get("content-length")) {
        std::uint64_t length = 0;
        const auto [end, error] = std::from_chars(declared->data(), declared->data() + declared->size(), length);
        if (error == std::errc() && length > *limit) stream->too_large = true;
      }
    }
    // Raised before the spawn, so that the task is counted from the start when end_streams()
    // waits.
    stream->running = true;
    ++running_;
    asio::co_spawn(executor_, answer(stream),
                   asio::bind_cancellation_slot(stream->cancel.slot(), [this, stream](std::exception_ptr) {
                     stream->running = false;
                     --running_;
                     wake();
                   }));
  }

  void complete(Stream& stream) {
    stream.complete = true;
    stream.request_done.set();
  }

  // A stream's task: one of the connection's, which waits for it before it ends.
  asio::awaitable<void> answer(std::shared_ptr<Stream> stream) {
    // Runs once the frames being read are all taken in, not inside nghttp2's callback.
    co_await asio::post(executor_, asio::use_awaitable);
    // These cases are decided already, so they are answered without waiting for the rest of the
    // upload.
    if (!stream->complete && !stream->too_large && !stream->oversized && !stream->duplicate_host) {
      // Set when the body is complete, over the limit, or stalled (check_deadlines).
      co_await stream->request_done.wait();
    }
    // A request whose end arrived after it was marked, but before this task resumed, is still
    // answered normally.
    const bool timed_out = stream->timed_out && !stream->complete;
    // The peer may have reset the stream during the wait; there is no longer anything to answer.
    if (stream->closed) co_return;
    Response response;
    // Tested first because on_header stopped adding fields at the limit, so the request holds only
    // part of the head.
    if (stream->oversized) {
      report(fmt::format("stream {}: header fields exceed the limit", stream->id));
      response = Response::empty(431);
    } else if (stream->duplicate_host) {
      report(fmt::format("stream {}: more than one Host field", stream->id));
      response = Response::empty(400);
    } else if (stream->too_large && !stream->selection.options.handler_answers_oversized) {
      report(fmt::format("stream {}: body limit exceeded", stream->id));
      response = Response::empty(413);
    } else if (timed_out) {
      report(fmt::format("stream {}: request not complete in time", stream->id));
      response = Response::empty(408);
    } else {
      response = co_await dispatch(*stream);
    }
    // Checked again, since the stream may have closed while the handler was suspended.
    if (stream->closed) co_return;
    respond(*stream, std::move(response));
    wake();
  }

  asio::awaitable<Response> dispatch(Stream& stream) {
    stream.request.body_too_large = stream.too_large;
    std::exception_ptr failure;
    try {
      // Awaited inside the try, so that exceptions thrown after the handler suspends are caught as
      // well.
      co_return co_await router_->dispatch(stream.selection, stream.request);
    } catch (...) {
      failure = std::current_exception();
    }
    // A handler that throws is a bug; the client still gets an answer and the connection lives on.
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& error) {
      report(fmt::format("handler failed: {}", error.what()));
    } catch (...) {
      report("handler failed");
    }
    co_return Response::empty(500);
  }

  void respond(Stream& stream, Response response) {
    const bool bodyless = has_no_body(response.status);
    const bool send_body = !bodyless && !stream.request.is_head();
    std::optional<std::uint64_t> length;
    // Read before create() below takes the body out of the response. A 1,200-byte body gives 1200
    // for GET and for HEAD, though only GET sends it; an encoded one gives none, as its final size
    // is not known yet.
    if (!bodyless && !response.encode_with) length = response.body_size();
    const Http2ResponseHead head(response, length);
    int submitted = 0;
    if (send_body) {
      stream.body = Http2BodySource::create(response);
      nghttp2_data_provider provider{};
      provider.source.ptr = stream.body.get();
      provider.read_callback = &read_body;
      submitted = nghttp2_submit_response(session_.get(), stream.id, head.data(), head.size(), &provider);
    } else {
      // Without a provider the HEADERS frame itself ends the stream.
      submitted = nghttp2_submit_response(session_.get(), stream.id, head.data(), head.size(), nullptr);
    }
    if (submitted != 0) report(fmt::format("stream {}: {}", stream.id, nghttp2_strerror(submitted)));
  }

  asio::awaitable<void> end_streams() {
    for (auto& [id, stream] : streams_) {
      // Set before the cancellation, so a task that resumes finds its stream closed and submits
      // nothing.
      stream->closed = true;
      if (stream->running) stream->cancel.emit(asio::cancellation_type::terminal);
    }
    // Counts tasks, not map entries, and so includes those whose stream closed earlier. Each
    // completion calls wake(), which cancels this wait; a handler that ignores cancellation holds
    // the connection here until it returns.
    while (running_ > 0) {
      wake_.expires_at(Clock::time_point::max());
      co_await wake_.async_wait(kTuple);
    }
    streams_.clear();
  }

  void flood(FloodCount& count, unsigned limit, std::string_view what) {
    // Only records the reason: on_frame_recv then fails, and feed() ends the session.
    if (count.exceeds(Clock::now(), options_.flood_window, limit)) calm_reason_ = fmt::format("{} flood", what);
  }

  // ---- nghttp2 callbacks ----

  static Http2Connection& self(void* user_data) { return *static_cast<Http2Connection*>(user_data); }

  static int on_begin_headers(nghttp2_session*, const nghttp2_frame* frame, void* user_data) {
    return guarded([&] {
      // Trailers arrive in a HEADERS frame too, but belong to a stream that already exists.
      if (frame->hd.type != NGHTTP2_HEADERS || frame->headers.cat != NGHTTP2_HCAT_REQUEST) return 0;
      self(user_data).streams_.emplace(frame->hd.stream_id, std::make_shared<Stream>(frame->hd.stream_id));
      return 0;
    });
  }

  static int on_header(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name, std::size_t name_size,
                       const std::uint8_t* value, std::size_t value_size, std::uint8_t, void* user_data) {
    return guarded([&] {
      Http2Connection& connection = self(user_data);
      Stream* stream = connection.find(frame->hd.stream_id);
      if (!stream) return 0;
      // Counted as SETTINGS_MAX_HEADER_LIST_SIZE counts: 32 bytes of overhead per field.
      stream->field_bytes += name_size + value_size + 32;
      const std::size_t limit = connection.options_.header_list_limit;
      if (stream->field_bytes > limit * kFieldBlockHardFactor) {
        connection.calm_reason_ = "header field flood";
        return static_cast<int>(NGHTTP2_ERR_CALLBACK_FAILURE);
      }
      // Still returns success, so nghttp2 goes on decoding: HPACK state is shared by all streams
      // of the connection.
      if (stream->field_bytes > limit) stream->oversized = true;
      if (stream->oversized || frame->headers.cat != NGHTTP2_HCAT_REQUEST) return 0;  // trailers are not kept
      stream->head.add(std::string_view(reinterpret_cast<const char*>(name), name_size),
                       std::string_view(reinterpret_cast<const char*>(value), value_size));
      return 0;
    });
  }

  static int on_frame_recv(nghttp2_session*, const nghttp2_frame* frame, void* user_data) {
    return guarded([&] {
      Http2Connection& connection = self(user_data);
      const bool ack = (frame->hd.flags & NGHTTP2_FLAG_ACK) != 0;
      const bool end_stream = (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) != 0;
      switch (frame->hd.type) {
        case NGHTTP2_HEADERS: {
          auto it = connection.streams_.find(frame->hd.stream_id);
          if (it == connection.streams_.end()) break;
          std::shared_ptr<Stream> stream = it->second;
          // Covers a request without a body as well as trailers that end one; only the request's
          // own block starts a task.
          if (end_stream) connection.complete(*stream);
          if (frame->headers.cat == NGHTTP2_HCAT_REQUEST) connection.start_stream(stream);
          break;
        }
        case NGHTTP2_DATA:
          // Comes after the frame's chunks were delivered, so the body is whole when the task
          // wakes.
          if (Stream* stream = connection.find(frame->hd.stream_id); stream && end_stream) connection.complete(*stream);
          break;
        case NGHTTP2_SETTINGS:
          if (!ack) connection.flood(connection.settings_seen_, connection.options_.max_settings, "SETTINGS");
          break;
        case NGHTTP2_PING:
          if (!ack) {
            connection.flood(connection.pings_seen_, connection.options_.max_pings, "PING");
          } else if (connection.closing_ == Closing::Notice &&
                     std::memcmp(frame->ping.opaque_data, kClosePing.data(), kClosePing.size()) == 0) {
            // Only while in Notice: an acknowledgement arriving after ping_deadline_ must not send
            // another GOAWAY.
            connection.final_goaway();
          }
          break;
        case NGHTTP2_RST_STREAM:
          connection.flood(connection.resets_seen_, connection.options_.max_resets, "RST_STREAM");
          break;
        default:
          break;
      }
      return connection.calm_reason_ ? static_cast<int>(NGHTTP2_ERR_CALLBACK_FAILURE) : 0;
    });
  }

  static int on_data_chunk_recv(nghttp2_session*, std::uint8_t, std::int32_t stream_id, const std::uint8_t* data,
                                std::size_t size, void* user_data) {
    return guarded([&] {
      Stream* stream = self(user_data).find(stream_id);
      // Without a limit the route takes no body: it is dropped as it arrives.
      if (stream) stream->last_progress = Clock::now();
      if (!stream || stream->too_large || !stream->selection.options.body_limit) return 0;
      // Tested before appending, so the stored body never passes the limit: with a limit of 1000
      // and 900 bytes held, a chunk of 100 fits and one of 101 does not.
      if (stream->request.body.size() + size > *stream->selection.options.body_limit) {
        stream->too_large = true;
        // The swap releases the memory at once, where clear() would keep the capacity.
        std::string().swap(stream->request.body);
        stream->request_done.set();
        return 0;
      }
      stream->request.body.append(reinterpret_cast<const char*>(data), size);
      return 0;
    });
  }

  static int on_stream_close(nghttp2_session*, std::int32_t stream_id, std::uint32_t, void* user_data) {
    return guarded([&] {
      Http2Connection& connection = self(user_data);
      auto it = connection.streams_.find(stream_id);
      if (it == connection.streams_.end()) return 0;
      // Moved out before the erase, so that the Stream still exists for the cancellation below.
      std::shared_ptr<Stream> stream = std::move(it->second);
      connection.streams_.erase(it);
      stream->closed = true;
      if (stream->running) stream->cancel.emit(asio::cancellation_type::terminal);
      return 0;
    });
  }

  static int on_frame_send(nghttp2_session* session, const nghttp2_frame* frame, void* user_data) {
    return guarded([&] {
      Http2Connection& connection = self(user_data);
      // Catches the GOAWAY that nghttp2 queues by itself on a peer's protocol error, when its
      // receive call may still succeed and feed() sees nothing wrong.
      if (frame->hd.type == NGHTTP2_GOAWAY && frame->goaway.error_code != NGHTTP2_NO_ERROR && !connection.reported_) {
        connection.reported_ = true;
        connection.report(fmt::format("sent GOAWAY {}", nghttp2_http2_strerror(frame->goaway.error_code)));
      }
      const bool ends_stream = (frame->hd.type == NGHTTP2_HEADERS || frame->hd.type == NGHTTP2_DATA) &&
                               (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) != 0;
      if (ends_stream) {
        // Answered before its request was complete (408, 413, 431): the rest of the upload is
        // not wanted.
        Stream* stream = connection.find(frame->hd.stream_id);
        // A complete request needs no reset: the stream closes when both sides have ended.
        if (stream && !stream->complete) {
          nghttp2_submit_rst_stream(session, NGHTTP2_FLAG_NONE, frame->hd.stream_id, NGHTTP2_NO_ERROR);
        }
      }
      return 0;
    });
  }

  static ssize_t read_body(nghttp2_session*, std::int32_t, std::uint8_t* buffer, std::size_t length,
                           std::uint32_t* flags, nghttp2_data_source* source, void*) {
    // Needs no guarded(), since pull() is noexcept.
    const Http2BodySource::Piece piece = static_cast<Http2BodySource*>(source->ptr)->pull(buffer, length);
    // The stream alone is reset (INTERNAL_ERROR): the promised body cannot be kept.
    if (piece.failed) return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
    // Makes nghttp2 end the stream with this DATA frame.
    if (piece.last) *flags |= NGHTTP2_DATA_FLAG_EOF;
    return static_cast<ssize_t>(piece.size);
  }

  tcp::socket& socket_;
  std::string received_;
  std::shared_ptr<const Router> router_;
  std::shared_ptr<ConnectionControl> control_;
  std::optional<H2cUpgrade> upgrade_;
  const Http2Options& options_;
  const ServerEvents& events_;
  asio::any_io_executor executor_;
  // Wakes the loop: cancelled by a stream with news, or expiring at the next deadline.
  asio::steady_timer wake_;
  bool woken_ = false;

  std::unordered_map<std::int32_t, std::shared_ptr<Stream>> streams_;
  // May exceed the size of streams_, as tasks of closed streams count until they finish.
  std::size_t running_ = 0;

  std::array<std::uint8_t, kReadChunk> read_buffer_{};
  std::string out_;
  // Bytes of out_ before this offset are already written; those from it on are still to go.
  std::size_t out_sent_ = 0;

  Closing closing_ = Closing::No;
  Clock::time_point ping_deadline_{};
  Clock::time_point close_deadline_{};
  // Ends the loop without regard to unsent output, whereas failed_ only stops reading and lets the
  // last frames go out.
  bool gave_up_ = false;

  FloodCount settings_seen_;
  FloodCount pings_seen_;
  FloodCount resets_seen_;
  std::optional<std::string> calm_reason_;
  bool failed_ = false;
  std::optional<Clock::time_point> drain_deadline_;
  std::optional<Clock::time_point> idle_since_;
  std::optional<Clock::time_point> send_blocked_since_;
  bool reported_ = false;

  // Last: destroyed first, while everything its callbacks touch still exists.
  SessionPtr session_;
};

}  // namespace

// Options and events are taken as shared pointers by value: the coroutine's frame holds them for
// as long as the connection refers to them.
asio::awaitable<void> serve_http2(PrefaceConnection connection, std::shared_ptr<const Http2Options> options,
                                  std::shared_ptr<const ServerEvents> events) {
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  Http2Connection served(std::move(connection), *options, *events, executor);
  co_await served.run();
}

PrefaceHandler http2_handler(Http2Options options, ServerEvents events) {
  auto shared_options = std::make_shared<const Http2Options>(std::move(options));
  auto shared_events = std::make_shared<const ServerEvents>(std::move(events));
  // Not a coroutine itself: serve_http2 copies the shared pointers into its own frame, so a
  // connection does not depend on this handler staying alive.
  return [shared_options, shared_events](PrefaceConnection connection) {
    return serve_http2(std::move(connection), shared_options, shared_events);
  };
}

}  // namespace corvane::http
