/*
 * Reduces the Content-Type header to a lowercased media type without parameters, then tests the
 * part after "application/".
 */
#include "api/extractors/json_content_type.hpp"

#include <string>
#include <string_view>

#include "base/ascii.hpp"

namespace corvane::api::extractors {

bool has_json_content_type(const http::Request& request) {
  const auto value = request.headers.get("Content-Type");
  if (!value) return false;
  // Without a ';' the whole value is taken. "Application/JSON ; charset=utf-8" becomes
  // "application/json".
  const std::string media = base::ascii_lowered(http::trim_optional_whitespace(value->substr(0, value->find(';'))));
  constexpr std::string_view prefix = "application/";
  if (!media.starts_with(prefix)) return false;
  const std::string_view subtype = std::string_view(media).substr(prefix.size());
  if (subtype.find('/') != std::string_view::npos || subtype.find(' ') != std::string_view::npos) return false;
  // The size test refuses a bare "+json", which has nothing before the suffix.
  return subtype == "json" || (subtype.size() > 5 && subtype.ends_with("+json"));
}

}  // namespace corvane::api::extractors
