/*
 * Turns error texts into HTTP answers for operations on a named service. Where a failure can have
 * several causes, the text is searched for known words, so a change of wording in an error can
 * change the answer a client gets. The search minds upper and lower case, and the first list that
 * matches wins.
 */
#include "api/handlers/service_control/failure_answers.hpp"

#include <initializer_list>

#include <fmt/format.h>

#include "api/models/error_response.hpp"

namespace corvane::api::handlers::service_control {

namespace {

bool contains_any(std::string_view text, std::initializer_list<std::string_view> words) {
  for (std::string_view word : words) {
    if (text.find(word) != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace

http::Response service_not_found_answer(std::string_view name) {
  return models::error_answer(404, fmt::format("Service '{}' not found", name));
}

// `participle` and `verb` fill different sentences: "cannot be started" and "Failed to start".
http::Response operation_failure_answer(std::string_view name, std::string_view participle, std::string_view verb,
                                        std::string_view error) {
  // Tested first, so a text with both "already" and "not found" is a 409.
  if (contains_any(error, {"already", "state", "transition"})) {
    return models::error_answer(409, fmt::format("Service '{}' cannot be {}: {}", name, participle, error));
  }
  // The status equals that of the fallback below; only the sentence differs.
  if (contains_any(error, {"No manifest", "not found", "not configured"})) {
    return models::error_answer(422, fmt::format("Service '{}' cannot be {}: {}", name, participle, error));
  }
  return models::error_answer(422, fmt::format("Failed to {} service '{}': {}", verb, name, error));
}

http::Response health_check_failure_answer(std::string_view name, std::string_view error) {
  // The error text is dropped here, as the answer already says the same; other failures pass it
  // on.
  if (contains_any(error, {"not running"})) {
    return models::error_answer(422, fmt::format("Service '{}' is not running", name));
  }
  return models::error_answer(422, fmt::format("Health check failed for service '{}': {}", name, error));
}

http::Response logs_failure_answer(std::string_view name, std::string_view error) {
  // Something missing is a 404 here, where operation_failure_answer makes it a 422.
  const unsigned status = contains_any(error, {"not found", "No manifest"}) ? 404 : 500;
  return models::error_answer(status, fmt::format("Failed to get logs for service '{}': {}", name, error));
}

// No words are searched for: the status is 500 whatever the error says.
http::Response unwritable_answer(std::string_view what, std::string_view error) {
  return models::error_answer(500, fmt::format("Failed to write {}: {}", what, error));
}

}  // namespace corvane::api::handlers::service_control
