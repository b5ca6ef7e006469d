#pragma once
// The engine's HTTP API server: the route table wrapped in its layers (see api_layers.hpp), served
// on one address until its shutdown signal completes.

#include <memory>

#include <boost/asio/awaitable.hpp>

#include "api/server/api_server_config.hpp"
#include "error/result.hpp"
#include "http/router.hpp"
#include "orchestrator/core/orchestrator.hpp"

namespace corvane::api::server {

class ApiServer {
 public:
  ApiServer(ApiServerConfig config, std::shared_ptr<const orchestrator::core::Orchestrator> orchestrator,
            ApiServerLimits limits = {});

  // The router with every layer; a configuration error when `cors_origins` holds "*". No I/O.
  Result<std::shared_ptr<const http::Router>> create_app() const;

  // Builds the application, binds exactly `bind_address`, serves HTTP/1.1 (and HTTP/2 by prior
  // knowledge) until `shutdown` completes, then lets the connections finish. Fails, before
  // serving, with the configuration error or the bind error.
  boost::asio::awaitable<Result<void>> serve_with_shutdown(boost::asio::awaitable<void> shutdown) &&;

  const ApiServerConfig& config() const { return config_; }

 private:
  ApiServerConfig config_;
  std::shared_ptr<const orchestrator::core::Orchestrator> orchestrator_;
  ApiServerLimits limits_;
};

}  // namespace corvane::api::server
