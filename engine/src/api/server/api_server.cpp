#include "api/server/api_server.hpp"

#include "api/routes/create_router.hpp"

namespace corvane::api::server {

ApiServer::ApiServer(ApiServerConfig config, std::shared_ptr<const orchestrator::core::Orchestrator> orchestrator,
                     ApiServerLimits limits)
    : config_(std::move(config)), orchestrator_(std::move(orchestrator)), limits_(limits) {}

Result<std::shared_ptr<const http::Router>> ApiServer::create_app() const {
  return std::make_shared<const http::Router>(routes::create_router(routes::ApiState{orchestrator_}));
}

boost::asio::awaitable<Result<void>> ApiServer::serve_with_shutdown(boost::asio::awaitable<void>) && {
  co_return fail(CorvaneError::config("the API server is not built yet"));
}

}  // namespace corvane::api::server
