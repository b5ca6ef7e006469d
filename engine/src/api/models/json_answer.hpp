#pragma once
// Answers of the API's own making: JSON bodies, bodiless answers and the plain-text refusals.

#include <string>

#include "http/response.hpp"

namespace corvane::api::models {

// `json` is already compact JSON text; the content type is "application/json".
http::Response json_answer(unsigned status, std::string json);
// 204 (or another status) with an empty body and no content type.
http::Response no_content(unsigned status = 204);
// "text/plain; charset=utf-8".
http::Response plain_text_answer(unsigned status, std::string text);

}  // namespace corvane::api::models
