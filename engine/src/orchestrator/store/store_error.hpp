#pragma once
// How the engine store reports: every failure is a state error "<step's message>: <cause>", and
// its log records carry one target.

#include <string_view>

#include "error/result.hpp"

namespace corvane::orchestrator::store {

inline constexpr std::string_view store_log_target = "corvane::orchestrator::store";

CorvaneError store_error(std::string_view message, std::string_view cause);

}  // namespace corvane::orchestrator::store
