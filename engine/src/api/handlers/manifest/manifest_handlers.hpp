#pragma once
// The manifest resource: the current manifest, its history, and loading one from a body, a URL or a file.

#include <boost/asio/awaitable.hpp>

#include "api/handlers/api_state.hpp"
#include "http/request.hpp"
#include "http/response.hpp"

namespace corvane::api::handlers::manifest {

boost::asio::awaitable<http::Response> get_manifest(ApiState state, http::Request& request);
boost::asio::awaitable<http::Response> set_manifest(ApiState state, http::Request& request);
boost::asio::awaitable<http::Response> list_manifests(ApiState state, http::Request& request);
boost::asio::awaitable<http::Response> set_manifest_from_file(ApiState state, http::Request& request);
boost::asio::awaitable<http::Response> set_manifest_from_url(ApiState state, http::Request& request);
boost::asio::awaitable<http::Response> refresh_manifest(ApiState state, http::Request& request);

}  // namespace corvane::api::handlers::manifest
