#include "api/handlers/service_control/service_health_check.hpp"

#include "api/models/json_answer.hpp"

namespace corvane::api::handlers::service_control {

boost::asio::awaitable<http::Response> check_service_health(routes::ApiState, http::Request&) { co_return models::no_content(501); }

}  // namespace corvane::api::handlers::service_control
