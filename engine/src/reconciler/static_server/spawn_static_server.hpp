#pragma once
// Starts one static service's HTTP server. The port is bound before this returns, so a port that
// is taken fails the start of the service instead of leaving a record for a server that never
// listened.

#include <cstdint>

#include <boost/asio/any_io_executor.hpp>

#include "error/result.hpp"
#include "http/io_threads.hpp"
#include "reconciler/static_server/static_server_settings.hpp"
#include "runtime/blocking_pool.hpp"
#include "runtime/cancellation_token.hpp"
#include "runtime/task_handle.hpp"

namespace corvane::reconciler::static_server {

struct RunningStaticServer {
  // Ends once the listener is closed and the last connection has ended. Cancelling it (rather
  // than the token) closes every connection at once, with a reset, so that the port is free.
  runtime::TaskHandle<void> task;
  // Cancelled to shut the server down gracefully: no more accepts, idle connections closed at
  // once, responses in progress finished.
  runtime::CancellationToken shutdown;
  std::uint16_t port = 0;  // the bound port (the chosen one when 0 was asked for)
};

// Fails with the file-system kind when the content folder does not exist, or with the service
// kind, "Failed to bind static server to {address}: {error}", when the port cannot be bound.
// Connections run on `connection_threads`, by default the process's shared ones.
Result<RunningStaticServer> spawn_static_server(StaticServerSettings settings,
                                                const boost::asio::any_io_executor& executor,
                                                runtime::BlockingPool& blocking_pool,
                                                std::shared_ptr<http::IoThreads> connection_threads = nullptr);

}  // namespace corvane::reconciler::static_server
