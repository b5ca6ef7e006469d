#pragma once
// The documented manifest routes: read, history, set from a body, a file or a URL, refresh.

#include <vector>

#include "api/openapi/operation.hpp"

namespace corvane::api::openapi {

void add_manifest_operations(std::vector<Operation>& out);

}  // namespace corvane::api::openapi
