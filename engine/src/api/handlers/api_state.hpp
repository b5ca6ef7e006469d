#pragma once
// What every route handler shares: the one engine of the process. Each request gets its own copy
// of the handle; nothing here changes after the router is built.

#include <memory>

#include "orchestrator/core/orchestrator.hpp"

namespace corvane::api::handlers {

struct ApiState {
  std::shared_ptr<const orchestrator::core::Orchestrator> orchestrator;
};

}  // namespace corvane::api::handlers
