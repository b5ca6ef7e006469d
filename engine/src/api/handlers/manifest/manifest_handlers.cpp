#include "api/handlers/manifest/manifest_handlers.hpp"

#include "api/models/json_answer.hpp"

namespace corvane::api::handlers::manifest {

boost::asio::awaitable<http::Response> get_manifest(routes::ApiState, http::Request&) { co_return models::no_content(501); }

boost::asio::awaitable<http::Response> set_manifest(routes::ApiState, http::Request&) { co_return models::no_content(501); }

boost::asio::awaitable<http::Response> list_manifests(routes::ApiState, http::Request&) { co_return models::no_content(501); }

boost::asio::awaitable<http::Response> set_manifest_from_file(routes::ApiState, http::Request&) { co_return models::no_content(501); }

boost::asio::awaitable<http::Response> set_manifest_from_url(routes::ApiState, http::Request&) { co_return models::no_content(501); }

boost::asio::awaitable<http::Response> refresh_manifest(routes::ApiState, http::Request&) { co_return models::no_content(501); }

}  // namespace corvane::api::handlers::manifest
