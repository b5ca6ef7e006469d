#pragma once
// The documented routes of the per-service overrides: read, replace, clear.

#include <vector>

#include "api/openapi/operation.hpp"

namespace corvane::api::openapi {

void add_override_operations(std::vector<Operation>& out);

}  // namespace corvane::api::openapi
