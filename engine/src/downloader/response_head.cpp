#include "downloader/response_head.hpp"

#include <strings.h>

namespace corvane::downloader {

namespace {

bool is_header_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && is_header_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_header_space(text.back())) text.remove_suffix(1);
  return text;
}

bool is_named(std::string_view field_name, std::string_view wanted) {
  return field_name.size() == wanted.size() && strncasecmp(field_name.data(), wanted.data(), wanted.size()) == 0;
}

// "HTTP/1.1 404 Not Found" and "HTTP/2 200" carry the code as the second word.
std::uint16_t parse_status_code(std::string_view status_line) {
  const std::size_t space = status_line.find(' ');
  if (space == std::string_view::npos) return 0;
  const std::string_view rest = status_line.substr(space + 1);
  std::uint16_t code = 0;
  for (std::size_t i = 0; i < 3; ++i) {
    if (i >= rest.size() || rest[i] < '0' || rest[i] > '9') return 0;
    code = static_cast<std::uint16_t>(code * 10 + (rest[i] - '0'));
  }
  return code;
}

// The redirects an HTTP client follows; libcurl would also follow a Location on any other 3xx.
bool is_followed_redirect(std::uint16_t status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

bool ResponseHead::take_line(std::string_view line) {
  if (final_received_) return false;  // trailers of a chunked body
  if (line.starts_with("HTTP/")) {
    status_ = parse_status_code(line);
    has_location_ = false;
    content_type_.reset();
    return false;
  }
  if (trimmed(line).empty()) {
    const bool informational = status_ >= 100 && status_ < 200;
    if (informational || (is_followed_redirect(status_) && has_location_)) return false;
    final_received_ = true;
    return true;
  }
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view name = line.substr(0, colon);
  const std::string_view value = trimmed(line.substr(colon + 1));
  if (is_named(name, "Location")) {
    has_location_ = !value.empty();
  } else if (is_named(name, "Content-Type") && !content_type_) {
    content_type_.emplace(value);
  }
  return false;
}

}  // namespace corvane::downloader
