#pragma once
// How a server treats its connections, and the hooks through which its owner logs what happens.
// The core itself logs nothing, so every owner keeps its own log texts.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace corvane::http {

class ConnectionControl;
class IoThreads;
class Router;

struct ServerEvents {
  std::function<void(const std::string& peer)> accepted;
  // Rate-limited by the server: at most one call per accept_warning_interval.
  std::function<void(const std::string& error)> accept_failed;
  // A connection that ended with an error: malformed request, oversized head, reset...
  std::function<void(const std::string& peer, const std::string& error)> connection_failed;
  std::function<void(const std::string& peer)> closing_gracefully;
  // The shutdown arrived; called before the connections are told.
  std::function<void()> shutdown_received;
};

// A connection that opened with the HTTP/2 preface. `received` holds the bytes read so far, the
// preface included; the handler owns the connection until it returns.
struct PrefaceConnection {
  boost::asio::ip::tcp::socket* socket;
  std::string received;
  std::shared_ptr<const Router> router;
  std::shared_ptr<ConnectionControl> control;
};
using PrefaceHandler = std::function<boost::asio::awaitable<void>(PrefaceConnection)>;

struct ServerOptions {
  // Bounds a request head (request line and header fields) and so its memory per connection.
  std::size_t header_limit = 64 * 1024;
  // After a failed accept (out of descriptors, say) the loop rests for a moment between these
  // two, so that a persistent failure does not spin.
  std::chrono::milliseconds accept_pause_min{50};
  std::chrono::milliseconds accept_pause_max{100};
  std::chrono::milliseconds accept_warning_interval{1000};
  // Whether accept_failed also hears of peers that went away before their connection was taken
  // (aborted, reset, refused): they say nothing about the listener, and the loop does not rest.
  bool report_peer_accept_errors = true;
  // After the shutdown, serve() returns only once every connection has ended.
  bool wait_for_connections = false;
  // Where connections run; without them, on the executor that runs the accept loop.
  std::shared_ptr<IoThreads> connection_threads;
  // Connections that open with the HTTP/2 preface; without one they are closed.
  PrefaceHandler http2;
  ServerEvents events;
};

}  // namespace corvane::http
