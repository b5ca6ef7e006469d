#pragma once
// The plain JSON body extractor: its refusals are plain text.
//
//   415 "Expected request with `Content-Type: application/json`"
//   413 "Failed to buffer the request body: length limit exceeded"
//   400 "Failed to parse the request body as JSON: {error}"
//   422 "Failed to deserialize the JSON body into the target type: {error}"
//
// The route must be registered with a body limit and RouteOptions::handler_answers_oversized.

#include <concepts>
#include <string_view>

#include "api/extractors/extracted.hpp"
#include "http/request.hpp"
#include "document/read_error.hpp"

namespace corvane::api::extractors {

Extracted<std::string_view> json_body_text(const http::Request& request);
http::Response json_body_refusal(const document::ReadError& error);

// `read(text)` as for json_bad_request.
template <class Read>
  requires std::invocable<Read&, std::string_view>
auto json_body(const http::Request& request, Read&& read)
    -> Extracted<typename decltype(read(std::string_view()))::value_type> {
  Extracted<std::string_view> body = json_body_text(request);
  if (!body) return refuse(std::move(body.error()));
  auto parsed = read(*body);
  if (!parsed) return refuse(json_body_refusal(parsed.error()));
  return std::move(*parsed);
}

}  // namespace corvane::api::extractors
