/*
 * Drives HTTP GETs through libcurl's multi-socket interface on a Boost.Asio strand. A fetch
 * coroutine posts a request for its next event to the strand, where the engine starts or resumes
 * the transfer; libcurl's callbacks then arm socket waits and a timer, whose completions call back
 * into libcurl. After such a call, settle() retires ended transfers and resumes the coroutines
 * that have a piece of body or an end waiting. A coroutine asks again only after its consumer has
 * taken the last piece, which is what holds a fast server back. Cancellation and early exit also
 * go through the strand, as a posted abandon().
 */
#include "downloader/http_client.hpp"

#include <algorithm>
#include <atomic>
#include <climits>
#include <exception>
#include <map>
#include <utility>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include "downloader/curl_handles.hpp"
#include "downloader/curl_transfer.hpp"
#include "runtime/wait_queue.hpp"

namespace corvane::downloader {

namespace net = boost::asio;
using boost::system::error_code;

namespace {

// libcurl reads a zero time-out as "no limit"; the shortest limit it can hold is 1 ms.
std::chrono::milliseconds curl_timeout(std::chrono::nanoseconds timeout) {
  if (timeout <= std::chrono::nanoseconds::zero()) return std::chrono::milliseconds(1);
  // Rounds up so that the limit is never shorter than asked: 1,500,000 ns becomes 2 ms, and
  // 400,000 ns becomes 1 ms instead of a truncated 0.
  const auto rounded = std::chrono::ceil<std::chrono::milliseconds>(timeout);
  // The upper bound matters where long has 32 bits: there a time-out beyond 2,147,483,647 ms is
  // cut to that value.
  return std::clamp(rounded, std::chrono::milliseconds(1), std::chrono::milliseconds(LONG_MAX));
}

// What a transfer has for the coroutine that runs it: the next piece of the body, or its end.
struct TransferEvent {
  // When true, the piece is empty: leftover body bytes are sent in an event of their own before
  // the end is announced.
  bool finished = false;
  std::string piece;
};

using EventHandler = net::any_completion_handler<void(error_code, TransferEvent)>;

// One fetch as the multi handle sees it. Its fields belong to the strand until the coroutine has
// been told that it finished; after that only the coroutine reads them.
struct Transfer {
  explicit Transfer(std::unique_ptr<CurlTransfer> easy) : curl(std::move(easy)) {}

  std::unique_ptr<CurlTransfer> curl;
  // Stays true after the transfer has left the multi handle, so "on the multi handle now" is
  // `added && !finished`.
  bool added = false;
  bool finished = false;
  // The awaiting coroutine was cancelled or has gone: nothing more is delivered.
  bool abandoned = false;
  // Means something only once `finished` is set and `start_failure` is empty.
  CURLcode result = CURLE_OK;
  // Set when the multi handle refused the transfer. No CURLcode exists then, so failure_of() looks
  // here first.
  std::optional<std::string> start_failure;
  // The coroutine's pending request, at most one at a time. It is emptied before the handler is
  // completed, so that no handler is completed twice.
  std::optional<runtime::Waiter<EventHandler>> waiter;
};

// A socket libcurl asked us to watch. libcurl owns the descriptor: it is released, never closed.
struct SocketWatch {
  // Building the descriptor on the strand makes its wait handlers run there, where calling libcurl
  // is allowed.
  SocketWatch(net::strand<net::any_io_executor> strand, curl_socket_t fd, std::uint64_t watch_id)
      : descriptor(strand, fd), id(watch_id) {}
  SocketWatch(const SocketWatch&) = delete;
  SocketWatch& operator=(const SocketWatch&) = delete;
  // Stops watching (pending waits end with operation_aborted) and leaves the descriptor open.
  ~SocketWatch() { descriptor.release(); }

  net::posix::stream_descriptor descriptor;
  // Tells this watch from a later one on the same descriptor number, which the system may hand out
  // again after a close.
  std::uint64_t id;
  // The CURL_POLL_* value last asked for. IN and OUT are separate bits and INOUT is both, so each
  // direction can be tested with a mask.
  int wanted = 0;
  // A read wait is outstanding; arm() must not start a second one. `writing` does the same for the
  // other direction.
  bool reading = false;
  bool writing = false;
};

}  // namespace

// Holds the multi handle and everything its callbacks touch. It must be owned by a shared_ptr,
// because pending handlers reach it through weak_from_this() and do nothing once it is gone.
struct HttpClient::Engine : std::enable_shared_from_this<Engine> {
  Engine(net::any_io_executor executor, HttpClientOptions client_options)
      : strand(net::make_strand(std::move(executor))), options(std::move(client_options)), timer(strand) {}

  ~Engine() {
    // Nothing runs on the strand any more: no one else holds the engine.
    if (multi) {
      // The callbacks are detached first, since removing handles and closing connections could
      // otherwise call into an engine that is half destroyed.
      curl_multi_setopt(multi.get(), CURLMOPT_SOCKETFUNCTION, static_cast<curl_socket_callback>(nullptr));
      curl_multi_setopt(multi.get(), CURLMOPT_TIMERFUNCTION, static_cast<curl_multi_timer_callback>(nullptr));
      for (auto& [easy, transfer] : transfers) curl_multi_remove_handle(multi.get(), easy);
    }
    // Easy handles may be freed here, which is why they left the multi handle above. The watches
    // go before the multi handle, so Asio lets go of the descriptors before libcurl closes its
    // connections.
    transfers.clear();
    sockets.clear();
    multi.reset();
  }

  tl::expected<void, std::string> open() {
    if (auto initialised = ensure_curl_initialised(); !initialised) return initialised;
    multi.reset(curl_multi_init());
    if (!multi) return tl::unexpected(std::string("could not allocate a libcurl multi handle"));
    CURLM* handle = multi.get();
    // All four options are set before the loop looks at the codes; the first bad one is reported.
    // The callbacks get a plain `this`, which holds because the engine owns the multi handle and
    // detaches them in its destructor.
    for (const CURLMcode code : {curl_multi_setopt(handle, CURLMOPT_SOCKETFUNCTION, &Engine::on_socket),
                                 curl_multi_setopt(handle, CURLMOPT_SOCKETDATA, static_cast<void*>(this)),
                                 curl_multi_setopt(handle, CURLMOPT_TIMERFUNCTION, &Engine::on_timer),
                                 curl_multi_setopt(handle, CURLMOPT_TIMERDATA, static_cast<void*>(this))}) {
      if (code != CURLM_OK) return tl::unexpected(std::string(curl_multi_strerror(code)));
    }
    return {};
  }

  // Strand only, from here on.

  // The coroutine of `transfer` waits for its next event: start the transfer, or let a paused one
  // go on, and answer at once if something is ready.
  void request_event(const std::shared_ptr<Transfer>& transfer, runtime::Waiter<EventHandler> waiter) {
    // A cancellation can reach the strand before the request it is meant for; without this check
    // the transfer would be started or waited on after it was given up.
    if (transfer->abandoned) {
      complete(std::move(waiter), net::error::operation_aborted, {});
      return;
    }
    // Stored before libcurl is driven, because settle() below may already find something to
    // deliver and needs the waiter in place.
    transfer->waiter.emplace(std::move(waiter));
    try {
      if (!transfer->added && !transfer->finished) {
        add(transfer);
      } else if (!transfer->finished && transfer->curl->paused()) {
        // Resuming can push held-back data through the write callback at once, hence the settle()
        // that follows. If it fails, the transfer ends as a write error instead of staying paused.
        if (auto resumed = transfer->curl->resume(); !resumed) finish(*transfer, CURLE_WRITE_ERROR);
      }
      settle();
    } catch (...) {
      // Out of memory, most likely: this transfer ends with the failure rather than stalling.
      transfer->curl->note_failure();
      // finish() is only for a transfer on the multi handle. If add() threw before that point,
      // setting the two fields below is enough to let deliver() report the end.
      if (transfer->added && !transfer->finished) finish(*transfer, CURLE_ABORTED_BY_CALLBACK);
      transfer->finished = true;
      transfer->result = CURLE_ABORTED_BY_CALLBACK;
    }
    // A finished transfer is no longer among those that settle() looks at.
    deliver(*transfer);
  }

  // The coroutine was cancelled or has ended: the transfer leaves the multi handle now.
  void abandon(Transfer& transfer) {
    // May run twice for one transfer, from the cancellation slot and from AbandonOnExit; the
    // `finished` test and the emptied waiter make the second run do nothing.
    transfer.abandoned = true;
    if (transfer.added && !transfer.finished) finish(transfer, CURLE_ABORTED_BY_CALLBACK);
    if (transfer.waiter) {
      runtime::Waiter<EventHandler> waiter = std::move(*transfer.waiter);
      transfer.waiter.reset();
      complete(std::move(waiter), net::error::operation_aborted, {});
    }
  }

  void add(const std::shared_ptr<Transfer>& transfer) {
    CURL* easy = transfer->curl->handle();
    // The map entry comes first: if emplace throws, libcurl has not yet seen the handle. The other
    // order could leave a handle on the multi handle that the engine doesn't know of.
    transfers.emplace(easy, transfer);
    // Adding makes libcurl ask for a very short timer through on_timer, and its expiry gets the
    // transfer going, so no explicit first drive is needed.
    if (const CURLMcode code = curl_multi_add_handle(multi.get(), easy); code != CURLM_OK) {
      transfers.erase(easy);
      transfer->finished = true;
      transfer->start_failure = curl_multi_strerror(code);
      return;
    }
    transfer->added = true;
    active.fetch_add(1, std::memory_order_relaxed);
  }

  // The transfer must be on the multi handle, or `active` would be decremented without a matching
  // increment. Callers keep their own shared_ptr, since the erase below may drop the map's
  // reference while `transfer` is still in use.
  void finish(Transfer& transfer, CURLcode result) {
    CURL* easy = transfer.curl->handle();
    curl_multi_remove_handle(multi.get(), easy);
    transfers.erase(easy);
    active.fetch_sub(1, std::memory_order_relaxed);
    transfer.finished = true;
    transfer.result = result;
  }

  // After every call into libcurl: record finished transfers, end those whose driving failed in a
  // callback, and hand each waiting coroutine what is ready for it.
  void settle() {
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi.get(), &queued)) {
      if (message->msg != CURLMSG_DONE) continue;
      const CURLcode result = message->data.result;
      const auto found = transfers.find(message->easy_handle);
      if (found == transfers.end()) continue;
      // A copy, not a reference into the map: finish() erases that entry, and deliver() still
      // needs the transfer.
      const std::shared_ptr<Transfer> transfer = found->second;
      finish(*transfer, result);
      deliver(*transfer);
      // `message` is gone once its handle has left the multi handle.
    }
    // Collected first because finish() erases from `transfers`, which would invalidate the
    // iterator of this loop.
    std::vector<std::shared_ptr<Transfer>> broken;
    for (const auto& [easy, transfer] : transfers) {
      // The multi handle has a single timer for all its transfers, so failing to arm it ends every
      // one of them; a failure noted in a transfer's own callback ends just that one.
      if (timer_failed || transfer->curl->failed()) broken.push_back(transfer);
    }
    for (const auto& transfer : broken) {
      if (timer_failed) transfer->curl->note_failure("could not arm the transfer timer");
      finish(*transfer, CURLE_ABORTED_BY_CALLBACK);
      deliver(*transfer);
    }
    timer_failed = false;
    for (const auto& [easy, transfer] : transfers) deliver(*transfer);
  }

  // Answers the pending request if there is something to say; otherwise the waiter stays for a
  // later settle(). Body bytes go before the end: a transfer that finishes with a short rest
  // buffered yields {false, rest}, and {true, ""} comes only on a request that finds no bytes
  // left.
  void deliver(Transfer& transfer) {
    if (!transfer.waiter) return;
    std::optional<TransferEvent> event;
    if (transfer.curl->piece_ready() || (transfer.finished && transfer.curl->has_body_bytes())) {
      event.emplace(TransferEvent{false, transfer.curl->take_piece()});
    } else if (transfer.finished) {
      event.emplace(TransferEvent{true, {}});
    }
    if (!event) return;
    runtime::Waiter<EventHandler> waiter = std::move(*transfer.waiter);
    transfer.waiter.reset();
    complete(std::move(waiter), {}, std::move(*event));
  }

  // Passes on the coroutine's own executor, so the outcome is not tied to the strand. An error set
  // here surfaces in the coroutine as a thrown system_error, because next_event() waits with
  // use_awaitable.
  static void complete(runtime::Waiter<EventHandler> waiter, error_code error, TransferEvent event) {
    runtime::resume(waiter.executor, std::move(waiter.handler), error, std::move(event));
  }

  void act(curl_socket_t fd, int events) {
    int running = 0;
    curl_multi_socket_action(multi.get(), fd, events, &running);
    settle();
  }

  void watch_socket(curl_socket_t fd, int what) {
    auto found = sockets.find(fd);
    if (found == sockets.end()) {
      auto watch = std::make_unique<SocketWatch>(strand, fd, next_watch_id++);
      found = sockets.emplace(fd, std::move(watch)).first;
    }
    // A direction that is no longer wanted keeps its outstanding wait; on_ready() drops the result
    // when it comes.
    found->second->wanted = what;
    arm(*found->second);
  }

  // An unknown descriptor is accepted, as on_socket() also calls this when watch_socket() failed
  // before storing a watch.
  void forget_socket(curl_socket_t fd) {
    const auto found = sockets.find(fd);
    if (found != sockets.end()) sockets.erase(found);
  }

  auto ready_handler(curl_socket_t fd, std::uint64_t id, int direction) {
    // The weak pointer keeps an idle socket wait from holding the engine alive.
    return [engine = weak_from_this(), fd, id, direction](error_code error) {
      if (auto self = engine.lock()) self->on_ready(fd, id, direction, error);
    };
  }

  // An async_wait reports once, so this runs again after each event. With both directions wanted
  // and `reading` already set, only the write wait is started. The flags are set after the call,
  // so a throw leaves them false.
  void arm(SocketWatch& watch) {
    if ((watch.wanted & CURL_POLL_IN) != 0 && !watch.reading) {
      watch.descriptor.async_wait(net::posix::stream_descriptor::wait_read,
                                  ready_handler(watch.descriptor.native_handle(), watch.id, CURL_CSELECT_IN));
      watch.reading = true;
    }
    if ((watch.wanted & CURL_POLL_OUT) != 0 && !watch.writing) {
      watch.descriptor.async_wait(net::posix::stream_descriptor::wait_write,
                                  ready_handler(watch.descriptor.native_handle(), watch.id, CURL_CSELECT_OUT));
      watch.writing = true;
    }
  }

  void on_ready(curl_socket_t fd, std::uint64_t id, int direction, error_code error) {
    const auto found = sockets.find(fd);
    // Example: descriptor 9 is watched with id 4, removed, and watched anew with id 5. A late
    // handler carrying id 4 finds descriptor 9 but stops here instead of disturbing the new watch.
    if (found == sockets.end() || found->second->id != id) return;
    SocketWatch& watch = *found->second;
    (direction == CURL_CSELECT_IN ? watch.reading : watch.writing) = false;
    if (error == net::error::operation_aborted) return;
    const int wanted_flag = direction == CURL_CSELECT_IN ? CURL_POLL_IN : CURL_POLL_OUT;
    if ((watch.wanted & wanted_flag) == 0) return;
    act(fd, error ? CURL_CSELECT_ERR : direction);
    // Looked up again because act() can lead libcurl to remove or replace this watch, which would
    // leave `watch` dangling.
    const auto still = sockets.find(fd);
    if (still != sockets.end() && still->second->id == id) arm(*still->second);
  }

  // CURL_SOCKET_TIMEOUT stands in for a descriptor and tells libcurl that its timer ran out.
  void on_timer_expired() { act(CURL_SOCKET_TIMEOUT, 0); }

  // libcurl's callbacks. They run inside curl_multi_* calls, on the strand, and must never throw
  // nor answer -1 (which would end every transfer of the multi handle).
  static int on_socket(CURL* easy, curl_socket_t fd, int what, void* user, void*) noexcept {
    auto& engine = *static_cast<Engine*>(user);
    try {
      if (what == CURL_POLL_REMOVE) {
        engine.forget_socket(fd);
      } else {
        engine.watch_socket(fd, what);
      }
    } catch (...) {
      // Unwatched, the transfer would never move again: it ends with this failure instead.
      engine.forget_socket(fd);
      void* owner = nullptr;
      if (curl_easy_getinfo(easy, CURLINFO_PRIVATE, &owner) == CURLE_OK && owner != nullptr) {
        // The failure is only noted here, since libcurl does not allow a handle to be removed from
        // inside its callbacks; settle() ends the transfer after the call has returned.
        static_cast<CurlTransfer*>(owner)->note_failure();
      }
    }
    return 0;
  }

  static int on_timer(CURLM*, long timeout_ms, void* user) noexcept {
    auto& engine = *static_cast<Engine*>(user);
    try {
      if (timeout_ms < 0) {
        engine.timer.cancel();
        return 0;
      }
      // Setting a new expiry cancels the wait before it, whose handler then sees an error and
      // returns. Even a time-out of 0 goes through async_wait, so libcurl is not re-entered from
      // its own callback.
      engine.timer.expires_after(std::chrono::milliseconds(timeout_ms));
      engine.timer.async_wait([weak = engine.weak_from_this()](error_code error) {
        if (error) return;
        if (auto self = weak.lock()) self->on_timer_expired();
      });
    } catch (...) {
      engine.timer_failed = true;
    }
    return 0;
  }

  net::strand<net::any_io_executor> strand;
  // Nothing writes to it after construction, so HttpClient::fetch can read it outside the strand.
  HttpClientOptions options;
  net::steady_timer timer;
  CurlMulti multi;
  std::map<curl_socket_t, std::unique_ptr<SocketWatch>> sockets;
  // The transfers now on the multi handle, by easy handle. The shared ownership keeps a transfer
  // alive until finish() takes it off, even if its coroutine has gone.
  std::map<CURL*, std::shared_ptr<Transfer>> transfers;
  std::uint64_t next_watch_id = 0;
  bool timer_failed = false;
  // Atomic because active_transfers() reads it off the strand. Relaxed order is enough for a count
  // that guards no other data.
  std::atomic<std::size_t> active{0};
};

namespace {

using Engine = HttpClient::Engine;

// Installed in the awaiting coroutine's cancellation slot; holds both sides weakly, since the slot
// may outlive them.
class CancelTransfer {
 public:
  CancelTransfer(std::weak_ptr<Engine> engine, std::weak_ptr<Transfer> transfer)
      : engine_(std::move(engine)), transfer_(std::move(transfer)) {}

  void operator()(net::cancellation_type_t) const {
    auto engine = engine_.lock();
    auto transfer = transfer_.lock();
    // Runs wherever the cancellation was emitted, so it must not touch the engine directly. The
    // posted work holds both sides strongly until it has run.
    if (engine && transfer) net::post(engine->strand, [engine, transfer] { engine->abandon(*transfer); });
  }

 private:
  std::weak_ptr<Engine> engine_;
  std::weak_ptr<Transfer> transfer_;
};

net::awaitable<TransferEvent> next_event(const std::shared_ptr<Engine>& engine,
                                         const std::shared_ptr<Transfer>& transfer) {
  return net::async_initiate<const net::use_awaitable_t<>&, void(error_code, TransferEvent)>(
      [engine, transfer](auto handler) {
        // Read before the handler is moved into the type-erased one below.
        net::any_io_executor executor = net::get_associated_executor(handler);
        // The type-erased handler takes the coroutine's slot over; ours goes into the slot it offers.
        runtime::Waiter<EventHandler> waiter{std::move(executor), EventHandler(std::move(handler))};
        net::cancellation_slot slot = waiter.handler.get_cancellation_slot();
        // Installed before the request is posted, so no cancellation is missed in between; one
        // that overtakes the request is caught by the `abandoned` test in request_event().
        if (slot.is_connected()) slot.template emplace<CancelTransfer>(engine, transfer);
        net::post(engine->strand, [engine, transfer, waiter = std::move(waiter)]() mutable {
          engine->request_event(transfer, std::move(waiter));
        });
      },
      net::use_awaitable);
}

// Takes the transfer off the multi handle when its coroutine ends early: cancelled, failed, or
// destroyed with the runtime.
class AbandonOnExit {
 public:
  AbandonOnExit(std::shared_ptr<Engine> engine, std::shared_ptr<Transfer> transfer)
      : engine_(std::move(engine)), transfer_(std::move(transfer)) {}
  AbandonOnExit(const AbandonOnExit&) = delete;
  AbandonOnExit& operator=(const AbandonOnExit&) = delete;
  ~AbandonOnExit() {
    // Dismissed once the coroutine has seen the end: the transfer is off the multi handle by then
    // and there is nothing to undo.
    if (dismissed_) return;
    try {
      net::post(engine_->strand, [engine = engine_, transfer = transfer_] { engine->abandon(*transfer); });
    } catch (...) {
      // The engine's destructor removes whatever is left.
    }
  }
  void dismiss() { dismissed_ = true; }

 private:
  std::shared_ptr<Engine> engine_;
  std::shared_ptr<Transfer> transfer_;
  bool dismissed_ = false;
};

bool is_cancellation(std::exception_ptr failure) {
  try {
    std::rethrow_exception(std::move(failure));
  } catch (const boost::system::system_error& error) {
    return error.code() == net::error::operation_aborted;
  } catch (...) {
    return false;
  }
}

std::string describe(std::exception_ptr failure) {
  try {
    std::rethrow_exception(std::move(failure));
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return "unknown exception";
  }
}

HttpFailure failure_of(const Transfer& transfer) {
  if (transfer.start_failure) return {false, *transfer.start_failure};
  // libcurl reported success, yet the caller found no final head, so there is no error text to
  // quote.
  if (transfer.result == CURLE_OK) return {false, "no response head received"};
  return {transfer.result == CURLE_OPERATION_TIMEDOUT, transfer.curl->error_text(transfer.result)};
}

net::awaitable<tl::expected<HttpAnswer, HttpFailure>> run_fetch(std::shared_ptr<Engine> engine,
                                                                TransferSettings settings, BodyConsumer consume) {
  auto created = CurlTransfer::create(std::move(settings));
  if (!created) co_return tl::unexpected(HttpFailure{false, std::move(created.error())});
  auto transfer = std::make_shared<Transfer>(std::move(*created));
  AbandonOnExit abandon_on_exit(engine, transfer);

  std::optional<CorvaneError> consumer_failure;
  for (;;) {
    // Throws when the fetch is cancelled; leaving the coroutine that way runs `abandon_on_exit`.
    TransferEvent event = co_await next_event(engine, transfer);
    if (event.finished) {
      abandon_on_exit.dismiss();
      break;
    }
    // Without a consumer, as in fetch_status(), pieces are dropped and the loop just waits for the
    // end.
    if (!consume) continue;
    std::exception_ptr thrown;
    try {
      // No request is pending while the consumer works, so a paused transfer stays paused until
      // the loop comes round to next_event().
      Result<void> taken = co_await consume(std::move(event.piece));
      if (!taken) consumer_failure = std::move(taken.error());
    } catch (...) {
      thrown = std::current_exception();
    }
    if (thrown) {
      // Cancellation travels on as an exception; turned into a consumer failure, it would look
      // like an ordinary refusal. Other exceptions become an I/O error in the answer.
      if (is_cancellation(thrown)) std::rethrow_exception(thrown);
      consumer_failure = CorvaneError::io_other(describe(thrown));
    }
    if (consumer_failure) break;
  }

  const ResponseHead& head = transfer->curl->head();
  if (!consumer_failure && !head.final_received()) co_return tl::unexpected(failure_of(*transfer));
  HttpAnswer answer{HttpHead{head.status(), head.content_type()}, std::nullopt, std::move(consumer_failure)};
  // A consumer's failure takes precedence, so at most one of the two failures is set. A transfer
  // that reports having stopped at the head gets none, whatever its result code.
  if (!answer.consumer_failure && !transfer->curl->stopped_at_head() && transfer->result != CURLE_OK) {
    answer.read_failure = failure_of(*transfer);
  }
  co_return answer;
}

}  // namespace

Result<std::shared_ptr<HttpClient>> HttpClient::create(net::any_io_executor executor, HttpClientOptions options) {
  auto engine = std::make_shared<Engine>(std::move(executor), std::move(options));
  // On failure the engine is destroyed right here; its destructor copes with a multi handle that
  // was never created.
  if (auto opened = engine->open(); !opened) {
    return fail(CorvaneError::network("Failed to create HTTP network client: " + opened.error()));
  }
  return std::make_shared<HttpClient>(std::move(engine));
}

HttpClient::HttpClient(std::shared_ptr<Engine> engine) : engine_(std::move(engine)) {}

// Fetches already under way are not ended: run_fetch() holds its own share of the engine.
HttpClient::~HttpClient() = default;

net::awaitable<tl::expected<std::uint16_t, HttpFailure>> HttpClient::fetch_status(std::string url,
                                                                                  std::chrono::nanoseconds timeout,
                                                                                  long max_redirects) {
  TransferSettings settings{.url = std::move(url),
                            .timeout = curl_timeout(timeout),
                            .max_redirects = max_redirects,
                            .head_only = true};
  // An awaitable starts running only when awaited, so the client must still exist at that moment
  // for `engine_` to be read.
  auto answer = co_await run_fetch(engine_, std::move(settings), nullptr);
  if (!answer) co_return tl::unexpected(std::move(answer.error()));
  co_return answer->head.status;
}

net::awaitable<tl::expected<HttpAnswer, HttpFailure>> HttpClient::fetch(std::string url,
                                                                        std::chrono::nanoseconds timeout,
                                                                        BodyConsumer consume, long max_redirects) {
  TransferSettings settings{.url = std::move(url),
                            .timeout = curl_timeout(timeout),
                            .max_redirects = max_redirects,
                            .piece_size = std::max<std::size_t>(engine_->options.piece_size, 1),
                            .on_body_data = engine_->options.on_body_data};
  co_return co_await run_fetch(engine_, std::move(settings), std::move(consume));
}

std::size_t HttpClient::active_transfers() const { return engine_->active.load(std::memory_order_relaxed); }

}  // namespace corvane::downloader
