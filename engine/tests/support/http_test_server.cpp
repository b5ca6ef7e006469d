/*
 * Answers HTTP requests from scripts on one server thread, where an accept coroutine spawns a
 * serve coroutine per connection. A request is recorded and matched with its script, then passes
 * the gate of its path and the scripted delay before head and body are written. The test thread
 * shares scripts, records and gates with the server under one mutex. Timers and sockets belong to
 * the running server thread, so release and the destructor post work to it instead of touching
 * them.
 */
#include "support/http_test_server.hpp"

#include <strings.h>

#include <condition_variable>
#include <exception>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <fmt/format.h>

namespace corvane::testing {

namespace net = boost::asio;
namespace http = boost::beast::http;
using tcp = net::ip::tcp;
using net::experimental::awaitable_operators::operator||;

namespace {

// Errors come back as values, so a dropped connection or a cancelled timer resumes the coroutine
// instead of throwing through it.
constexpr auto use_tuple = net::as_tuple(net::use_awaitable);

bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

bool names_header(const HeaderList& headers, std::string_view name) {
  for (const auto& [header_name, value] : headers) {
    if (same_name(header_name, name)) return true;
  }
  return false;
}

std::string path_of(std::string_view target) { return std::string(target.substr(0, target.find('?'))); }

std::string format_head(const ScriptedResponse& response, bool keep_alive) {
  const auto reason = http::obsolete_reason(http::int_to_status(response.status));
  std::string head = fmt::format("HTTP/1.1 {} {}\r\n", response.status, std::string_view(reason.data(), reason.size()));
  for (const auto& [name, value] : response.headers) head += fmt::format("{}: {}\r\n", name, value);
  // 1xx, 204 and 304 responses get no added length. A cut does not shorten it: 10 bytes with
  // body_cut_after 4 announce 10 and send 4, so the client can tell that bytes are missing.
  const bool body_allowed = response.status >= 200 && response.status != 204 && response.status != 304;
  if (body_allowed && !names_header(response.headers, "Content-Length") &&
      !names_header(response.headers, "Transfer-Encoding")) {
    head += fmt::format("Content-Length: {}\r\n", response.body.size());
  }
  if (!keep_alive && !names_header(response.headers, "Connection")) head += "Connection: close\r\n";
  head += "\r\n";
  return head;
}

RecordedRequest record(const http::request<http::string_body>& request) {
  RecordedRequest recorded;
  recorded.method = std::string(request.method_string());
  recorded.target = std::string(request.target());
  for (const auto& field : request) {
    recorded.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
  return recorded;
}

ScriptedResponse missing_script(const std::string& path) {
  return {.status = 404, .headers = {{"Content-Type", "text/plain"}}, .body = "no script for " + path};
}

}  // namespace

ScriptedResponse ScriptedResponse::redirect_to(std::string location, unsigned status) {
  return {.status = status, .headers = {{"Location", std::move(location)}}};
}

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [header_name, value] : headers) {
    if (same_name(header_name, name)) return value;
  }
  return std::nullopt;
}

struct HttpTestServer::State {
  struct Gate {
    bool released = false;
    std::size_t held = 0;
    // Created and used on the server thread only.
    std::unique_ptr<net::steady_timer> timer;
  };

  net::io_context io;
  tcp::acceptor acceptor{io};
  std::uint16_t port = 0;

  // Server thread only. `stopped` never expires: cancelling it wakes every wait at shutdown.
  net::steady_timer stopped{io, net::steady_timer::time_point::max()};
  bool stopping = false;
  std::set<tcp::socket*> open_sockets;

  // Guards scripts, requests and gates, which both threads use; no coroutine suspends while
  // holding it.
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::map<std::string, ScriptedResponse, std::less<>> scripts;
  std::map<std::string, std::vector<RecordedRequest>, std::less<>> requests;
  std::map<std::string, Gate, std::less<>> gates;

  std::thread thread;

  // The script is copied as the request arrives, so a later on() changes neither a held nor a
  // delayed response. Recording comes before any answer, so a client that has its response is
  // already in request_count.
  ScriptedResponse take_request(const http::request<http::string_body>& request, const std::string& path) {
    std::lock_guard lock(mutex);
    requests[path].push_back(record(request));
    changed.notify_all();
    const auto script = scripts.find(path);
    return script != scripts.end() ? script->second : missing_script(path);
  }

  // False when the server stopped first.
  net::awaitable<bool> wait_for(std::chrono::milliseconds delay) {
    // Cancelling wakes only waits already begun; one started on `stopped` after shut_down would
    // never end.
    if (stopping) co_return false;
    // `forever` must not reach the timer below: adding the largest millisecond count to the
    // current time would overflow.
    if (delay == forever) {
      co_await stopped.async_wait(use_tuple);
      co_return false;
    }
    net::steady_timer timer(io, delay);
    // Whichever wait ends first cancels the other. Shutdown ends this just as the delay does, so
    // only `stopping` tells the two apart.
    co_await (timer.async_wait(use_tuple) || stopped.async_wait(use_tuple));
    co_return !stopping;
  }

  net::awaitable<bool> pass_gate(const std::string& path) {
    net::steady_timer* timer = nullptr;
    {
      std::lock_guard lock(mutex);
      const auto gate = gates.find(path);
      if (gate == gates.end() || gate->second.released) co_return true;
      if (!gate->second.timer) {
        gate->second.timer = std::make_unique<net::steady_timer>(io, net::steady_timer::time_point::max());
      }
      // The pointer stays good after the lock is dropped: map nodes don't move, no gate is erased,
      // and a timer once made is never replaced.
      timer = gate->second.timer.get();
      ++gate->second.held;
    }
    changed.notify_all();
    // A release() made after the check above is not missed: nothing suspends in between, and the
    // cancel it posts runs on this same thread, so only after the wait has begun.
    if (!stopping) co_await timer->async_wait(use_tuple);
    {
      std::lock_guard lock(mutex);
      --gates.find(path)->second.held;
    }
    changed.notify_all();
    co_return !stopping;
  }

  net::awaitable<void> serve(tcp::socket socket) {
    open_sockets.insert(&socket);
    // Lives across requests because a read may take in bytes of the next one, which the next pass
    // must parse.
    boost::beast::flat_buffer buffer;
    for (;;) {
      http::request<http::string_body> request;
      const auto [read_error, read_size] = co_await http::async_read(socket, buffer, request, use_tuple);
      if (read_error) break;
      const std::string path = path_of(request.target());
      const ScriptedResponse response = take_request(request, path);
      if (!co_await pass_gate(path)) break;
      if (response.delay_before_head.count() > 0 && !co_await wait_for(response.delay_before_head)) break;

      const std::string head = format_head(response, request.keep_alive());
      const std::string_view body = std::string_view(response.body).substr(0, response.body_cut_after.value_or(std::string::npos));
      const std::array buffers{net::buffer(head), net::buffer(body)};
      const auto [write_error, written] = co_await net::async_write(socket, buffers, use_tuple);
      if (write_error) break;
      // The connection cannot be reused after a cut, as the client would take the next head for
      // missing body bytes.
      if (response.body_cut_after) {
        if (response.after_cut == ScriptedResponse::AfterCut::stall) co_await wait_for(forever);
        break;
      }
      if (!request.keep_alive()) break;
    }
    boost::system::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
    // Must happen before the socket in this frame is destroyed, or shut_down would close a
    // dangling pointer.
    open_sockets.erase(&socket);
  }

  net::awaitable<void> accept_connections() {
    for (;;) {
      auto [error, socket] = co_await acceptor.async_accept(use_tuple);
      // Tested before the error: closing the acceptor ends the accept with one, and going round
      // again would fail forever and keep io.run() from returning.
      if (stopping) co_return;
      if (error) continue;
      net::co_spawn(io, serve(std::move(socket)), rethrow_failure);
    }
  }

  // Runs on the server thread. Woken coroutines find `stopping` set and leave. Cancel and close
  // only queue completions, so no serve erases from open_sockets while the loop walks it.
  void shut_down() {
    stopping = true;
    boost::system::error_code ignored;
    acceptor.close(ignored);
    stopped.cancel();
    {
      std::lock_guard lock(mutex);
      for (auto& [path, gate] : gates) {
        if (gate.timer) gate.timer->cancel();
      }
    }
    for (tcp::socket* socket : open_sockets) socket->close(ignored);
  }

  // A fault in the server must fail the test run loudly rather than vanish.
  static void rethrow_failure(std::exception_ptr failure) {
    if (failure) std::rethrow_exception(failure);
  }
};

// Port 0 lets the system choose, so the real port is read back after binding. Both this and
// listening precede the thread, so clients may connect once this returns and port() needs no lock.
HttpTestServer::HttpTestServer() : state_(std::make_unique<State>()) {
  const tcp::endpoint endpoint(net::ip::make_address_v4("127.0.0.1"), 0);
  state_->acceptor.open(endpoint.protocol());
  state_->acceptor.bind(endpoint);
  state_->acceptor.listen();
  state_->port = state_->acceptor.local_endpoint().port();
  net::co_spawn(state_->io, state_->accept_connections(), State::rethrow_failure);
  state_->thread = std::thread([state = state_.get()] { state->io.run(); });
}

HttpTestServer::~HttpTestServer() {
  net::post(state_->io, [state = state_.get()] { state->shut_down(); });
  state_->thread.join();
}

std::uint16_t HttpTestServer::port() const { return state_->port; }

std::string HttpTestServer::url(std::string_view path_and_query) const {
  return fmt::format("http://127.0.0.1:{}{}", state_->port, path_and_query);
}

void HttpTestServer::on(std::string path, ScriptedResponse response) {
  std::lock_guard lock(state_->mutex);
  state_->scripts.insert_or_assign(std::move(path), std::move(response));
}

std::size_t HttpTestServer::request_count(std::string_view path) const {
  std::lock_guard lock(state_->mutex);
  const auto found = state_->requests.find(path);
  return found != state_->requests.end() ? found->second.size() : 0;
}

std::vector<RecordedRequest> HttpTestServer::requests(std::string_view path) const {
  std::lock_guard lock(state_->mutex);
  const auto found = state_->requests.find(path);
  return found != state_->requests.end() ? found->second : std::vector<RecordedRequest>{};
}

void HttpTestServer::hold(std::string path) {
  std::lock_guard lock(state_->mutex);
  state_->gates[std::move(path)].released = false;
}

void HttpTestServer::release(std::string path) {
  {
    std::lock_guard lock(state_->mutex);
    // Set at once, so requests that arrive before the posted cancel runs pass straight through.
    // Releasing a path never held leaves an open gate.
    state_->gates[path].released = true;
  }
  net::post(state_->io, [state = state_.get(), path = std::move(path)] {
    std::lock_guard lock(state->mutex);
    if (auto& timer = state->gates[path].timer) timer->cancel();
  });
}

bool HttpTestServer::wait_until_held(std::string_view path, std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(state_->mutex);
  // The count falls as requests leave the gate, so this sees those waiting now. A path without a
  // gate fails even for a count of 0.
  return state_->changed.wait_for(lock, limit, [&] {
    const auto gate = state_->gates.find(path);
    return gate != state_->gates.end() && gate->second.held >= count;
  });
}

}  // namespace corvane::testing
