#pragma once
// How a server treats its connections, and the hooks through which its owner logs what happens.
// The core itself logs nothing, so every owner keeps its own log texts.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "http/request.hpp"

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

// The HTTP/1.1 request that switched its connection to HTTP/2 (Upgrade: h2c, answered 101); its
// answer goes out on stream 1.
struct H2cUpgrade {
  Request request;
  std::string settings;  // the HTTP2-Settings payload, decoded
};

// A connection whose next bytes are the HTTP/2 preface: it opened with it, or the client sends it
// after the 101 of an upgrade. `received` holds the bytes read so far and not yet taken (the
// preface, when it opened with one); the handler owns the connection until it returns.
struct PrefaceConnection {
  boost::asio::ip::tcp::socket* socket;
  std::string received;
  std::shared_ptr<const Router> router;
  std::shared_ptr<ConnectionControl> control;
  std::optional<H2cUpgrade> upgrade;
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
  // Whether an HTTP/1.1 request may switch its connection to HTTP/2 (Upgrade: h2c, see
  // h2c_upgrade.hpp); needs `http2`. Otherwise every Upgrade is answered in HTTP/1.1.
  bool h2c_upgrade = false;
  ServerEvents events;
};

}  // namespace corvane::http
