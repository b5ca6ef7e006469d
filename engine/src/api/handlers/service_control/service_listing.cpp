#include "api/handlers/service_control/service_listing.hpp"

#include "api/models/json_answer.hpp"

namespace corvane::api::handlers::service_control {

boost::asio::awaitable<http::Response> list_services(routes::ApiState, http::Request&) { co_return models::no_content(501); }

boost::asio::awaitable<http::Response> get_service(routes::ApiState, http::Request&) { co_return models::no_content(501); }

}  // namespace corvane::api::handlers::service_control
