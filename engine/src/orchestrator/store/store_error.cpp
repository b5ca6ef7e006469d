/*
 * Joins a step's message and its cause into the single text of a state error.
 */
#include "orchestrator/store/store_error.hpp"

#include <fmt/format.h>

namespace corvane::orchestrator::store {

CorvaneError store_error(std::string_view message, std::string_view cause) {
  return CorvaneError::state(fmt::format("{}: {}", message, cause));
}

}  // namespace corvane::orchestrator::store
