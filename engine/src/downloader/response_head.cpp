#include "downloader/response_head.hpp"

#include "base/ascii.hpp"

namespace corvane::downloader {

namespace {

// A header line as the client hands it over still ends in its CR LF.
std::string_view trimmed(std::string_view text) { return base::trim(text, " \t\r\n"); }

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
  if (base::iequals(name, "Location")) {
    has_location_ = !value.empty();
  } else if (base::iequals(name, "Content-Type") && !content_type_) {
    content_type_.emplace(value);
  }
  return false;
}

}  // namespace corvane::downloader
