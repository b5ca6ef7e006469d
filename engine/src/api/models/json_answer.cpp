/*
 * Wraps finished text in a response with a fixed content type, or makes a bodiless one; the text
 * is passed on as given.
 */
#include "api/models/json_answer.hpp"

namespace corvane::api::models {

http::Response json_answer(unsigned status, std::string json) {
  return http::Response::text(status, "application/json", std::move(json));
}

http::Response no_content(unsigned status) { return http::Response::empty(status); }

http::Response plain_text_answer(unsigned status, std::string text) {
  return http::Response::text(status, "text/plain; charset=utf-8", std::move(text));
}

}  // namespace corvane::api::models
