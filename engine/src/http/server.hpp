#pragma once
// The accept loop shared by every HTTP server of the engine: one task per connection, all sharing
// one read-only router.
//
// Shutdown (the token is cancelled): stop accepting and close the listener, close idle keep-alive
// connections at once, let connections with a response in progress finish it and then close.
// serve() returns after the listener is closed, or, with wait_for_connections, once the last
// connection has ended.

#include <memory>

#include <boost/asio/awaitable.hpp>

#include "http/listener.hpp"
#include "http/router.hpp"
#include "http/server_options.hpp"
#include "runtime/cancellation_token.hpp"

namespace corvane::http {

boost::asio::awaitable<void> serve(Listener listener, std::shared_ptr<const Router> router,
                                   runtime::CancellationToken shutdown, ServerOptions options);

}  // namespace corvane::http
