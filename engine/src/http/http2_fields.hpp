#pragma once
// Between the core's Request and Response and HTTP/2 header fields: pseudo-headers, lowercase
// names, and none of the fields that only mean something to an HTTP/1.1 connection.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nghttp2/nghttp2.h>

#include "http/request.hpp"
#include "http/response.hpp"

namespace corvane::http {

// Connection, Keep-Alive, Proxy-Connection, Transfer-Encoding, Upgrade: never sent in HTTP/2.
bool is_connection_specific(std::string_view name) noexcept;

// Collects a request's fields as they are decoded; nghttp2 has checked them already (pseudo-headers
// present and first, names lowercase, no connection-specific fields).
class Http2RequestHead {
 public:
  void add(std::string_view name, std::string_view value);
  // The request as handlers see it: :path as the target, :authority as Host.
  void finish(Request& request);
  // Two Host fields, or one that differs from :authority (RFC 9113 8.3.1): answered 400.
  // Before finish().
  bool conflicting_host() const;

 private:
  std::string method_;
  std::string path_;
  std::optional<std::string> authority_;
  Headers headers_;
};

// A response head laid out for nghttp2_submit_response; the strings live as long as this does.
class Http2ResponseHead {
 public:
  // `content_length` is sent when set; the framing fields of the handler's response are not.
  Http2ResponseHead(const Response& response, std::optional<std::uint64_t> content_length);
  Http2ResponseHead(const Http2ResponseHead&) = delete;
  Http2ResponseHead& operator=(const Http2ResponseHead&) = delete;

  const nghttp2_nv* data() const noexcept { return fields_.data(); }
  std::size_t size() const noexcept { return fields_.size(); }

 private:
  std::vector<std::string> text_;
  std::vector<nghttp2_nv> fields_;
};

}  // namespace corvane::http
