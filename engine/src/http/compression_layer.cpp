/*
 * Wraps the next handler and compresses its response on the way out. A response that qualifies
 * first gets its Vary field, then a body held as a string is encoded here in one go, while a file
 * body is only marked through encode_with and encoded by the connection as it sends. The headers
 * that described the plain body are corrected last, once encoding can no longer fail here.
 */
#include "http/compression_layer.hpp"

#include <string>

#include "base/ascii.hpp"
#include "http/body_encoder.hpp"

namespace corvane::http {

namespace {

bool type_is_compressible(std::string_view content_type) {
  if (base::starts_with_ignoring_case(content_type, "image/")) {
    // Parameters are cut off before comparing, so "image/svg+xml; charset=utf-8" still counts as
    // SVG.
    const std::string_view media = content_type.substr(0, content_type.find(';'));
    return iequals(media, "image/svg+xml");
  }
  return !base::starts_with_ignoring_case(content_type, "application/grpc") &&
         !base::starts_with_ignoring_case(content_type, "text/event-stream");
}

void add_vary(Headers& headers) {
  const std::optional<std::string_view> vary = headers.get("Vary");
  if (!vary) {
    headers.add("Vary", "accept-encoding");
    return;
  }
  // A "*" already covers every request header, so nothing needs adding.
  if (vary->find('*') != std::string_view::npos) return;
  std::string_view rest = *vary;
  while (!rest.empty()) {
    const std::size_t comma = rest.find(',');
    const std::string_view item = trim_optional_whitespace(rest.substr(0, comma));
    if (iequals(item, "accept-encoding")) return;
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
  }
  // Existing names are kept: "Origin" becomes "Origin, accept-encoding".
  headers.set("Vary", std::string(*vary) + ", accept-encoding");
}

boost::asio::awaitable<Response> compress(Request& request, Next next) {
  // Read before the handler runs: an inner layer or handler may take headers out of the request.
  const std::vector<ContentCoding> accepted = accepted_codings(request.headers.get("Accept-Encoding"));
  Response response = co_await next(request);
  if (!is_compressible(response)) co_return response;
  add_vary(response.headers);
  if (accepted.empty()) co_return response;

  const ContentCoding coding = accepted.front();
  if (auto* text = std::get_if<std::string>(&response.body)) {
    std::optional<std::string> encoded = encode_whole(coding, *text);
    if (!encoded) co_return response;  // the library failed: the plain body is still right
    *text = std::move(*encoded);
  } else {
    response.encode_with = coding;
  }
  response.headers.set("Content-Encoding", std::string(coding_name(coding)));
  // The old length counts plain bytes, and byte ranges would refer to the plain body too.
  response.headers.remove("Content-Length");
  response.headers.remove("Accept-Ranges");
  co_return response;
}

}  // namespace

bool is_compressible(const Response& response) {
  // A response already marked or encoded must not be encoded twice, and a Content-Range counts
  // bytes of the unencoded representation.
  if (response.encode_with || response.headers.contains("Content-Encoding") ||
      response.headers.contains("Content-Range")) {
    return false;
  }
  if (response.body_size() < kMinimumCompressedSize) return false;
  const std::optional<std::string_view> type = response.headers.get("Content-Type");
  // A response without a Content-Type counts as compressible.
  return !type || type_is_compressible(*type);
}

Layer compression_layer() { return &compress; }

}  // namespace corvane::http
