/*
 * Translates between HTTP/2 header fields and the engine's Request and Response. On the way in,
 * add() gathers decoded fields one by one, conflicting_host() inspects what was gathered, and
 * finish() moves it all into the Request, so finish() comes last and runs once. On the way out,
 * the Http2ResponseHead constructor builds the name and value strings and an nghttp2 array that
 * points into them.
 */
#include "http/http2_fields.hpp"

#include "base/ascii.hpp"

namespace corvane::http {

bool is_connection_specific(std::string_view name) noexcept {
  return iequals(name, "Connection") || iequals(name, "Keep-Alive") || iequals(name, "Proxy-Connection") ||
         iequals(name, "Transfer-Encoding") || iequals(name, "Upgrade");
}

void Http2RequestHead::add(std::string_view name, std::string_view value) {
  if (name == ":method") {
    method_ = value;
  } else if (name == ":path") {
    path_ = value;
  } else if (name == ":authority") {
    authority_ = std::string(value);
  } else if (name.starts_with(':')) {
    // :scheme and :protocol: nothing in the request depends on them.
  } else if (name == "cookie" && headers_.contains("cookie")) {
    // HTTP/2 lets a client split Cookie into crumbs; handlers expect the one HTTP/1.1 field.
    std::string joined(*headers_.get("cookie"));
    // Crumbs "a=1" and "b=2" become "a=1; b=2", in arrival order.
    joined.append("; ").append(value);
    headers_.set("cookie", std::move(joined));
  } else {
    headers_.add(std::string(name), std::string(value));
  }
}

// A lone Host without :authority is no conflict and reaches the handler as it came.
bool Http2RequestHead::conflicting_host() const {
  const std::size_t hosts = headers_.count("host");
  if (hosts > 1) return true;
  return hosts == 1 && authority_ && *headers_.get("host") != *authority_;
}

void Http2RequestHead::finish(Request& request) {
  request.method = std::move(method_);
  request.version = 20;
  set_target(request, std::move(path_));
  // Has to precede the move of headers_ below; :authority takes the place of a Host field sent
  // beside it.
  if (authority_) headers_.set("host", std::move(*authority_));
  request.headers = std::move(headers_);
}

Http2ResponseHead::Http2ResponseHead(const Response& response, std::optional<std::uint64_t> content_length) {
  const auto& fields = response.headers.fields();
  // Reserved up front: the nv entries point into these strings.
  text_.reserve(2 * fields.size() + 4);
  fields_.reserve(fields.size() + 2);
  // Each call adds two strings. With 3 fields the reserve is 10, enough for :status, the fields
  // and content-length; a reallocation would move short strings and leave earlier entries
  // dangling.
  const auto add = [this](std::string name, std::string value) {
    text_.push_back(std::move(name));
    std::string& stored_name = text_.back();
    text_.push_back(std::move(value));
    std::string& stored_value = text_.back();
    fields_.push_back(nghttp2_nv{reinterpret_cast<std::uint8_t*>(stored_name.data()),
                                 reinterpret_cast<std::uint8_t*>(stored_value.data()), stored_name.size(),
                                 stored_value.size(), NGHTTP2_NV_FLAG_NONE});
  };
  // HTTP/2 requires pseudo-headers ahead of regular fields.
  add(":status", std::to_string(response.status));
  for (const auto& [name, value] : fields) {
    if (is_connection_specific(name) || iequals(name, "Content-Length")) continue;
    add(base::ascii_lowered(name), value);
  }
  if (content_length) add("content-length", std::to_string(*content_length));
}

}  // namespace corvane::http
