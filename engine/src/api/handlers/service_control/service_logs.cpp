#include "api/handlers/service_control/service_logs.hpp"

#include "api/models/json_answer.hpp"

namespace corvane::api::handlers::service_control {

boost::asio::awaitable<http::Response> list_service_logs(routes::ApiState, http::Request&) { co_return models::no_content(501); }

}  // namespace corvane::api::handlers::service_control
