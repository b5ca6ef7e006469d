/*
 * Checks the content type and then the size, and hands the body on unparsed; a reader's error is
 * turned into a 400 afterwards. Any error category but Data counts as broken JSON.
 */
#include "api/extractors/json_bad_request.hpp"

#include "api/extractors/json_content_type.hpp"
#include "api/models/error_response.hpp"

namespace corvane::api::extractors {

Extracted<std::string_view> json_bad_request_body(const http::Request& request) {
  if (!has_json_content_type(request)) {
    return refuse(models::error_answer(415, "Content-Type header is required for JSON requests"));
  }
  if (request.body_too_large) return refuse(models::error_answer(400, "Invalid JSON request"));
  // A view into the request, not a copy, so the request must outlive it.
  return std::string_view(request.body);
}

http::Response json_bad_request_refusal(const document::ReadError& error) {
  if (error.category == document::ReadErrorCategory::Data) {
    return models::error_answer(400, "Failed to set manifest: Invalid manifest format");
  }
  return models::error_answer(400, "Malformed JSON syntax");
}

}  // namespace corvane::api::extractors
