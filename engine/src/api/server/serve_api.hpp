#pragma once
// Serves the API application on a bound listener: logs the start, serves HTTP/1.1 and HTTP/2 (by
// prior knowledge or Upgrade: h2c) until `shutdown` completes, then stops accepting, lets every
// connection finish the request in progress and close, waits for the last one and logs the
// graceful end.

#include <memory>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "api/server/api_server_config.hpp"
#include "http/listener.hpp"
#include "http/router.hpp"

namespace corvane::api::server {

inline constexpr std::string_view server_log_target = "corvane::api::server";

// `shutdown` ending in any way, an exception included, starts the graceful shutdown.
boost::asio::awaitable<void> serve_api(http::Listener listener, std::shared_ptr<const http::Router> app,
                                       boost::asio::awaitable<void> shutdown, ApiServerLimits limits);

}  // namespace corvane::api::server
