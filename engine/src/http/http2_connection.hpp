#pragma once
// HTTP/2 on a connection that opened with the preface (prior knowledge) or switched to it from an
// HTTP/1.1 request (h2c upgrade: that request is stream 1). Each stream becomes an ordinary
// Request for the connection's router, answered while other streams go on.
//
// Graceful close (the server's shutdown): GOAWAY announcing the highest stream id and a PING; once
// the PING is acknowledged (or after ping_ack_wait) a second GOAWAY with the last stream id taken
// in. Streams up to it are answered, later ones are never processed, and the socket closes when
// nothing is left to send. A connection without open streams closes at once.

#include <chrono>
#include <cstdint>
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "http/server_options.hpp"

namespace corvane::http {

struct Http2Options {
  // Announced in SETTINGS; nghttp2 refuses a stream beyond it.
  std::uint32_t max_concurrent_streams = 100;
  // Announced in SETTINGS. A stream whose fields exceed it is answered 431; a field block four
  // times as large ends the connection, since the block must still be decoded to keep HPACK whole.
  std::uint32_t header_list_limit = 64 * 1024;
  // A stream's field block must be complete within `head` of its start (else the connection
  // ends: nothing else may come in while a block is open); a stream whose body pauses longer than
  // `body` is answered 408; a connection without streams is closed (GOAWAY) after `idle`; output
  // that the peer takes nothing of for `send` ends the connection.
  ConnectionDeadlines deadlines;
  std::chrono::milliseconds ping_ack_wait{1'000};
  // From the start of a graceful close to the end of the connection at the latest: a static
  // server's owner waits 5 s for it.
  std::chrono::milliseconds close_limit{4'000};
  // More of these frames from the peer within flood_window end the connection with
  // ENHANCE_YOUR_CALM.
  std::chrono::milliseconds flood_window{10'000};
  unsigned max_settings = 100;
  unsigned max_pings = 100;
  unsigned max_resets = 500;
};

// Serves the connection until it ends; the router comes with the connection.
boost::asio::awaitable<void> serve_http2(PrefaceConnection connection, std::shared_ptr<const Http2Options> options,
                                         std::shared_ptr<const ServerEvents> events);

// A ServerOptions::http2 handler that calls serve_http2.
PrefaceHandler http2_handler(Http2Options options = {}, ServerEvents events = {});

}  // namespace corvane::http
