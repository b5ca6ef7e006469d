#include "api/handlers/service_control/service_operation.hpp"

#include "api/models/json_answer.hpp"

namespace corvane::api::handlers::service_control {

boost::asio::awaitable<http::Response> execute_service_operation(routes::ApiState, http::Request&, ServiceOperation) {
  co_return models::no_content(501);
}

boost::asio::awaitable<http::Response> start_service(routes::ApiState, http::Request&) { co_return models::no_content(501); }
boost::asio::awaitable<http::Response> stop_service(routes::ApiState, http::Request&) { co_return models::no_content(501); }
boost::asio::awaitable<http::Response> restart_service(routes::ApiState, http::Request&) { co_return models::no_content(501); }

}  // namespace corvane::api::handlers::service_control
