#pragma once
// The documented service routes: listing and lookup, start, stop and restart, health check, logs.

#include <vector>

#include "api/openapi/operation.hpp"

namespace corvane::api::openapi {

void add_service_operations(std::vector<Operation>& out);

}  // namespace corvane::api::openapi
