#pragma once
// The documented orchestrator routes: status, start, stop, restart and the three resets.

#include <vector>

#include "api/openapi/operation.hpp"

namespace corvane::api::openapi {

void add_orchestrator_operations(std::vector<Operation>& out);

}  // namespace corvane::api::openapi
