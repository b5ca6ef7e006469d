#pragma once
// The documented liveness and readiness probes.

#include <vector>

#include "api/openapi/operation.hpp"

namespace corvane::api::openapi {

void add_health_operations(std::vector<Operation>& out);

}  // namespace corvane::api::openapi
