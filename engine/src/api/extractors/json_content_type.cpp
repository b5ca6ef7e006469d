#include "api/extractors/json_content_type.hpp"

#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>

namespace corvane::api::extractors {

namespace {

std::string_view trim(std::string_view text) {
  const auto space = [](char c) { return c == ' ' || c == '\t'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

bool has_json_content_type(const http::Request& request) {
  const auto value = request.headers.get("Content-Type");
  if (!value) return false;
  std::string media(trim(value->substr(0, value->find(';'))));
  std::transform(media.begin(), media.end(), media.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  constexpr std::string_view prefix = "application/";
  if (!media.starts_with(prefix)) return false;
  const std::string_view subtype = std::string_view(media).substr(prefix.size());
  if (subtype.find('/') != std::string_view::npos || subtype.find(' ') != std::string_view::npos) return false;
  return subtype == "json" || (subtype.size() > 5 && subtype.ends_with("+json"));
}

}  // namespace corvane::api::extractors
