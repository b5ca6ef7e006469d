/*
 * Builds simple responses and reports body length without reading a file.
 */
#include "http/response.hpp"

namespace corvane::http {

std::uint64_t Response::body_size() const noexcept {
  if (const auto* text = std::get_if<std::string>(&body)) return text->size();
  // The variant holds either a string or a FileBody; a default one holds an empty string, so its
  // size is 0.
  return std::get<FileBody>(body).length;
}

Response Response::empty(unsigned status) {
  Response response;
  response.status = status;
  return response;
}

Response Response::text(unsigned status, std::string content_type, std::string body) {
  Response response;
  response.status = status;
  response.headers.add("Content-Type", std::move(content_type));
  response.body = std::move(body);
  return response;
}

}  // namespace corvane::http
