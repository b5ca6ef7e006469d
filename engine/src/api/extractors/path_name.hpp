#pragma once
// The path extractor of the routes with a ":name" segment: the segment percent-decoded, otherwise
// unchanged. A segment that does not decode to UTF-8 is refused with 400 and a plain text that
// begins "Invalid URL: ".

#include <string>

#include "api/extractors/extracted.hpp"
#include "http/request.hpp"

namespace corvane::api::extractors {

Extracted<std::string> path_name(const http::Request& request);

}  // namespace corvane::api::extractors
