#pragma once
// POST /api/services/:name/{start,stop,restart}: 204, or 404/409/422 chosen by words in the
// engine's error text.

#include <functional>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "api/handlers/api_state.hpp"
#include "error/result.hpp"
#include "http/request.hpp"
#include "http/response.hpp"

namespace corvane::api::handlers::service_control {

// One engine operation on a named service: `participle` ("started") and `verb` ("start") go into
// the failure texts.
struct ServiceOperation {
  std::string_view participle;
  std::string_view verb;
  std::function<boost::asio::awaitable<Result<void>>(const corvane::orchestrator::core::Orchestrator&, std::string name)> call;
};

boost::asio::awaitable<http::Response> execute_service_operation(ApiState state, http::Request& request,
                                                                 ServiceOperation operation);

boost::asio::awaitable<http::Response> start_service(ApiState state, http::Request& request);
boost::asio::awaitable<http::Response> stop_service(ApiState state, http::Request& request);
boost::asio::awaitable<http::Response> restart_service(ApiState state, http::Request& request);

}  // namespace corvane::api::handlers::service_control
