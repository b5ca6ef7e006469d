#pragma once
// For the API server's tests: a router of the test's making behind the API's layers, served over
// real sockets by serve_api on 127.0.0.1 and a port the system picks, with a runtime of its own.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "api/server/api_layers.hpp"
#include "api/server/api_server_config.hpp"
#include "api/server/serve_api.hpp"
#include "http/listener.hpp"
#include "http/router.hpp"
#include "runtime/cancellation_token.hpp"
#include "runtime/runtime.hpp"
#include "runtime/spawn.hpp"
#include "support/wait_until.hpp"

namespace corvane::api::testing {

using namespace std::chrono_literals;

using corvane::testing::wait_until;

class LayeredServer {
 public:
  LayeredServer(http::Router router, server::ApiServerConfig config = {}, server::ApiServerLimits limits = {}) {
    Result<void> layered = server::add_api_layers(router, config, limits);
    EXPECT_TRUE(layered) << layered.error();
    serve(std::make_shared<const http::Router>(std::move(router)), limits);
  }

  // An application that already has its layers, such as ApiServer::create_app's.
  LayeredServer(std::shared_ptr<const http::Router> app, server::ApiServerLimits limits) { serve(std::move(app), limits); }

  ~LayeredServer() {
    shut_down();
    if (task_ && !wait_until([&] { return task_->done(); })) ADD_FAILURE() << "the API server did not drain";
  }

  LayeredServer(const LayeredServer&) = delete;
  LayeredServer& operator=(const LayeredServer&) = delete;

  std::uint16_t port() const { return port_; }
  // Completes the server's shutdown signal.
  void shut_down() { shutdown_.cancel(); }
  bool finished() const { return task_ && task_->done(); }
  int listener_fd() const { return listener_fd_; }

 private:
  void serve(std::shared_ptr<const http::Router> app, server::ApiServerLimits limits) {
    const boost::asio::ip::tcp::endpoint loopback(boost::asio::ip::address_v4::loopback(), 0);
    Result<http::Listener> listener = http::Listener::bind(runtime_.executor(), loopback);
    ASSERT_TRUE(listener) << listener.error();
    port_ = listener->local_endpoint().port();
    listener_fd_ = listener->acceptor().native_handle();
    task_.emplace(runtime::spawn(
        runtime_.executor(), server::serve_api(std::move(*listener), std::move(app), shutdown_.cancelled(), limits),
        "api test server"));
  }

  runtime::Runtime runtime_;
  runtime::CancellationToken shutdown_;
  std::optional<runtime::TaskHandle<void>> task_;
  std::uint16_t port_ = 0;
  int listener_fd_ = -1;
};

}  // namespace corvane::api::testing
