#include "api/handlers/health/health_probes.hpp"

#include "api/models/json_answer.hpp"

namespace corvane::api::handlers::health {

boost::asio::awaitable<http::Response> livez(routes::ApiState, http::Request&) { co_return models::no_content(501); }

boost::asio::awaitable<http::Response> readyz(routes::ApiState, http::Request&) { co_return models::no_content(501); }

}  // namespace corvane::api::handlers::health
