#pragma once
// Serves one accepted connection: HTTP/1.1 with keep-alive, or a hand-over to the HTTP/2 handler
// when its first bytes are the HTTP/2 preface or, where the server allows it, after a request
// that switched it with Upgrade: h2c. Ends when the peer closes, on a protocol error, or
// after a graceful close (see ConnectionControl).

#include <memory>

#include <boost/asio/awaitable.hpp>

#include "http/connection_control.hpp"
#include "http/connection_registry.hpp"
#include "http/router.hpp"
#include "http/server_options.hpp"

namespace corvane::http {

boost::asio::awaitable<void> serve_connection(std::shared_ptr<ConnectionControl> control,
                                              std::shared_ptr<const Router> router,
                                              std::shared_ptr<const ServerOptions> options,
                                              std::shared_ptr<ConnectionRegistry> registry);

}  // namespace corvane::http
