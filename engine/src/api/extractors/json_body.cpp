/*
 * Supplies both halves of the json_body template: the checks made before parsing and the answer
 * when parsing fails. Unlike the manifest variant, it passes the reader's error text on to the
 * client and answers JSON of the wrong shape (422) apart from broken JSON (400).
 */
#include "api/extractors/json_body.hpp"

#include <fmt/format.h>

#include "api/extractors/json_content_type.hpp"
#include "api/models/json_answer.hpp"

namespace corvane::api::extractors {

Extracted<std::string_view> json_body_text(const http::Request& request) {
  if (!has_json_content_type(request)) {
    return refuse(models::plain_text_answer(415, "Expected request with `Content-Type: application/json`"));
  }
  if (request.body_too_large) {
    return refuse(models::plain_text_answer(413, "Failed to buffer the request body: length limit exceeded"));
  }
  // The view borrows the request's body and must not be kept longer than the request.
  return std::string_view(request.body);
}

http::Response json_body_refusal(const document::ReadError& error) {
  if (error.category == document::ReadErrorCategory::Data) {
    return models::plain_text_answer(
        422, fmt::format("Failed to deserialize the JSON body into the target type: {}", error.to_string()));
  }
  return models::plain_text_answer(400, fmt::format("Failed to parse the request body as JSON: {}", error.to_string()));
}

}  // namespace corvane::api::extractors
