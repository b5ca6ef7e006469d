#pragma once
// Refuses, 403 with an empty body, a request that could change state (any method but GET, HEAD
// and OPTIONS) when it carries an Origin that is not allowed. The cross-origin policy only hides
// answers from foreign pages; without this guard any web page could still stop the engine or
// reset its data with a body-less POST, which browsers send without a preflight. It runs before
// the key check, so such a request learns nothing about the key either.

#include <memory>

#include "api/server/allowed_origins.hpp"
#include "http/handler.hpp"

namespace corvane::api::server {

http::Layer cross_site_guard(std::shared_ptr<const AllowedOrigins> origins);

}  // namespace corvane::api::server
