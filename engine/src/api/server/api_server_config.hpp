#pragma once
// The API server's settings, a plain value moved into the server.

#include <chrono>
#include <optional>
#include <string>

#include <boost/asio/ip/tcp.hpp>

#include "http/server_options.hpp"

namespace corvane::api::server {

inline constexpr unsigned short default_api_port = 7333;

struct ApiServerConfig {
  // When set, every request must present this key in "X-API-Key".
  std::optional<std::string> api_key;
  // The browser origins that may call the API, comma-separated; unset: only the desktop shell's pages.
  std::optional<std::string> cors_origins;
  boost::asio::ip::tcp::endpoint bind_address{boost::asio::ip::address_v4::loopback(), default_api_port};
  bool trace_requests = true;

  // No key, no origin list, 127.0.0.1:7333, trace on.
  static ApiServerConfig defaults() { return {}; }
};

// Fixed values of the server, changeable so tests run in milliseconds.
struct ApiServerLimits {
  // From the request reaching the time-out layer until the response head is ready.
  std::chrono::nanoseconds request_timeout = std::chrono::seconds(30);
  // The pause after a failed accept.
  std::chrono::nanoseconds accept_pause = std::chrono::seconds(1);
  // Every connection's deadlines: its request head, the pauses of a body (408), keep-alive.
  http::ConnectionDeadlines deadlines;
  // Connections open at once; unset: http::api_connection_limit of the descriptor limit.
  std::optional<std::size_t> max_connections;
};

}  // namespace corvane::api::server
