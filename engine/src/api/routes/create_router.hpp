#pragma once
// The API's route table, before the server's layers wrap it.

#include <cstddef>

#include "api/handlers/api_state.hpp"
#include "http/router.hpp"

namespace corvane::api::routes {

// Bounds every request body that a route collects (10 MiB).
inline constexpr std::size_t api_body_limit = 10 * 1024 * 1024;

http::Router create_router(handlers::ApiState state);

}  // namespace corvane::api::routes
