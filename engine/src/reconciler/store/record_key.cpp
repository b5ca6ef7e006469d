/*
 * Rejects the empty and dot names outright, then searches any other name for a forbidden
 * character.
 */
#include "reconciler/store/record_key.hpp"

namespace corvane::reconciler {

bool is_valid_record_key(std::string_view service_name) {
  if (service_name.empty() || service_name == "." || service_name == "..") return false;
  // The explicit length 2 keeps the NUL in the searched set; built from the bare literal, the view
  // would end at "/".
  return service_name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

}  // namespace corvane::reconciler
