#pragma once
// How a server treats its connections, and the hooks through which its owner logs what happens.
// The core itself logs nothing, so every owner keeps its own log texts.

#include <algorithm>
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

// How long a connection may keep the server waiting. Every limit is at least as long as the
// shortest of them times one: a connection's timer wakes at most that often while it waits.
struct ConnectionDeadlines {
  // From the accept, or from the first byte of a later request, until its head is complete. An
  // HTTP/2 stream's field block has as long.
  std::chrono::milliseconds head{30'000};
  // The longest pause in a request body: a body that keeps arriving may take as long as it needs.
  // A body that stalls is answered 408.
  std::chrono::milliseconds body{30'000};
  // With no request in flight (keep-alive between requests, an HTTP/2 connection without open
  // streams), the connection is closed after this.
  std::chrono::milliseconds idle{75'000};
  // The longest a response may wait for the peer to take a byte of it.
  std::chrono::milliseconds send{60'000};

  std::chrono::milliseconds shortest() const { return std::min({head, body, idle, send}); }
};

inline constexpr std::size_t kListenerConnectionLimit = 1024;

struct ServerOptions {
  // Bounds a request head (request line and header fields) and so its memory per connection.
  std::size_t header_limit = 64 * 1024;
  ConnectionDeadlines deadlines;
  // At most this many connections of the listener are open at once; more wait in the backlog
  // until one closes.
  std::size_t max_connections = kListenerConnectionLimit;
  // Whether the connections also count against the process's connection budget (see
  // connection_budget.hpp): a listener open to the network must not use the descriptors that the
  // engine keeps for itself. The API's own listener, on loopback, is bounded by max_connections.
  bool use_connection_budget = true;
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
