/*
 * Turns an error text, with or without details, into a JSON failure answer; both error_answer
 * forms end in json_answer, the string form by way of an ErrorResponse that has no details.
 */
#include "api/models/error_response.hpp"

#include "api/models/json_answer.hpp"

namespace corvane::api::models {

void write_error_response(document::JsonWriter& out, const ErrorResponse& body) {
  out.begin_object();
  out.key("error").string(body.error);
  if (body.details) out.key("details").string(*body.details);
  out.end_object();
}

std::string to_json(const ErrorResponse& body) {
  document::JsonWriter out;
  write_error_response(out, body);
  return out.take();
}

http::Response error_answer(unsigned status, ErrorResponse body) { return json_answer(status, to_json(body)); }

http::Response error_answer(unsigned status, std::string error) {
  ErrorResponse body{std::move(error), std::nullopt};
  return error_answer(status, std::move(body));
}

}  // namespace corvane::api::models
