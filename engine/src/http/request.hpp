#pragma once
// One HTTP request as handlers see it, whatever protocol carried it.

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "http/headers.hpp"

namespace corvane::http {

struct Request {
  std::string method;  // as sent, e.g. "GET"
  // The request target exactly as received, query included; never rewritten.
  std::string target;
  // The path the current handler sees, not percent-decoded: the target's path, with the prefix of
  // a nested service removed. Never empty.
  std::string path;
  // The text after the first '?', when the target has one.
  std::optional<std::string> query;
  unsigned version = 11;  // 10 or 11 for HTTP/1.x, 20 for HTTP/2
  Headers headers;
  std::string body;
  // The body exceeded the route's limit and was not read (RouteOptions::handler_answers_oversized).
  bool body_too_large = false;
  // Values of the route's ":name" segments, percent-decoded.
  std::map<std::string, std::string, std::less<>> params;

  bool is_head() const noexcept { return method == "HEAD"; }
  // The target's path, before any nesting removed a prefix.
  std::string_view original_path() const noexcept;
};

// Splits a target into path and query; an empty path becomes "/".
void set_target(Request& request, std::string target);

}  // namespace corvane::http
