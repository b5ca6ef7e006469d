#pragma once
// The JSON body extractor of the manifest routes: its refusals are ErrorResponse bodies.
//
//   415 "Content-Type header is required for JSON requests"   no JSON content type
//   400 "Invalid JSON request"                                 body over the route's limit
//   400 "Malformed JSON syntax"                                not JSON (an empty or cut body too)
//   400 "Failed to set manifest: Invalid manifest format"      JSON that does not fit the type
//
// The route must be registered with a body limit and RouteOptions::handler_answers_oversized.

#include <concepts>
#include <string_view>

#include "api/extractors/extracted.hpp"
#include "http/request.hpp"
#include "document/read_error.hpp"

namespace corvane::api::extractors {

// The body, once the content type and the size are right.
Extracted<std::string_view> json_bad_request_body(const http::Request& request);
http::Response json_bad_request_refusal(const document::ReadError& error);

// `read(text)` parses the body into T and returns a document::ReadResult<T>: its Syntax and Eof
// errors are syntax refusals, Data errors do not fit the type.
template <class Read>
  requires std::invocable<Read&, std::string_view>
auto json_bad_request(const http::Request& request, Read&& read)
    -> Extracted<typename decltype(read(std::string_view()))::value_type> {
  Extracted<std::string_view> body = json_bad_request_body(request);
  if (!body) return refuse(std::move(body.error()));
  auto parsed = read(*body);
  if (!parsed) return refuse(json_bad_request_refusal(parsed.error()));
  return std::move(*parsed);
}

}  // namespace corvane::api::extractors
