#include "api/handlers/service_overrides/service_overrides_handlers.hpp"

#include "api/models/json_answer.hpp"

namespace corvane::api::handlers::service_overrides {

boost::asio::awaitable<http::Response> get_service_overrides(routes::ApiState, http::Request&) { co_return models::no_content(501); }

boost::asio::awaitable<http::Response> set_service_overrides(routes::ApiState, http::Request&) { co_return models::no_content(501); }

boost::asio::awaitable<http::Response> clear_service_overrides(routes::ApiState, http::Request&) { co_return models::no_content(501); }

}  // namespace corvane::api::handlers::service_overrides
