#pragma once
// The body of every failure answer a route handler produces: {"error":"..."} with "details" only
// when there are any (never written as null).

#include <optional>
#include <string>

#include "http/response.hpp"
#include "document/json_writer.hpp"

namespace corvane::api::models {

struct ErrorResponse {
  std::string error;
  std::optional<std::string> details;

  friend bool operator==(const ErrorResponse&, const ErrorResponse&) = default;
};

void write_error_response(document::JsonWriter& out, const ErrorResponse& body);
std::string to_json(const ErrorResponse& body);

// `status` with the body as JSON.
http::Response error_answer(unsigned status, ErrorResponse body);
http::Response error_answer(unsigned status, std::string error);

}  // namespace corvane::api::models
