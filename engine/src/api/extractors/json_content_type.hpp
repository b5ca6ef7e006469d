#pragma once
// Whether a request says its body is JSON: the media type application/json or application/*+json,
// letters in any case, parameters such as a charset allowed.

#include "http/request.hpp"

namespace corvane::api::extractors {

bool has_json_content_type(const http::Request& request);

}  // namespace corvane::api::extractors
