// The h2c upgrade check and the HTTP2-Settings parser. The first byte sets the request's version
// and whether it has a body; the rest is its header fields, one "name:value" a line. Whenever the
// engine would switch the connection (settings returned), nghttp2 must take those settings as the
// upgrade's (else the 101 would be followed by a broken connection), the payload must be whole
// entries and read again from its own base64url, and dropping the upgrade fields must leave none.
// The whole rest is also given to the settings parser alone.
#include <nghttp2/nghttp2.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "http/h2c_upgrade.hpp"
#include "http/headers.hpp"
#include "http/request.hpp"
#include "support/fuzz_support.hpp"

namespace {

using namespace corvane;

std::string base64url(std::string_view bytes) {
  static constexpr char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  std::uint32_t bits = 0;
  int held = 0;
  for (const char c : bytes) {
    bits = (bits << 8) | static_cast<unsigned char>(c);
    held += 8;
    while (held >= 6) {
      held -= 6;
      out += digits[(bits >> held) & 63];
    }
  }
  if (held > 0) out += digits[(bits << (6 - held)) & 63];
  return out;
}

// The settings must be what a server session accepts as an upgrade's.
void check_settings(const std::string& payload, std::string_view value) {
  if (payload.size() % 6 != 0) fuzz::fail("h2c_upgrade_fuzz", "settings not of whole entries");
  const auto again = http::decode_http2_settings(base64url(payload));
  if (!again || *again != payload) fuzz::fail("h2c_upgrade_fuzz", "settings do not read from their own base64url");
  nghttp2_session_callbacks* callbacks = nullptr;
  nghttp2_session* session = nullptr;
  if (nghttp2_session_callbacks_new(&callbacks) != 0) fuzz::fail("h2c_upgrade_fuzz", "nghttp2 callbacks");
  if (nghttp2_session_server_new(&session, callbacks, nullptr) != 0) fuzz::fail("h2c_upgrade_fuzz", "nghttp2 session");
  const int upgraded = nghttp2_session_upgrade2(session, reinterpret_cast<const std::uint8_t*>(payload.data()),
                                                payload.size(), 0, nullptr);
  nghttp2_session_del(session);
  nghttp2_session_callbacks_del(callbacks);
  if (upgraded != 0) {
    fuzz::fail("h2c_upgrade_fuzz", "nghttp2 refuses accepted settings (" + std::string(nghttp2_strerror(upgraded)) +
                                       "): " + std::string(value));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::InputReader input(data, size);
  const std::uint8_t flags = input.byte();
  const std::string_view rest = input.rest();

  if (auto settings = http::decode_http2_settings(rest)) check_settings(*settings, rest);

  http::Request request;
  request.method = "GET";
  http::set_target(request, "/");
  request.version = (flags & 3) == 0 ? 10 : (flags & 3) == 3 ? 20 : 11;
  const bool has_body = flags & 4;
  std::string_view lines = rest;
  while (!lines.empty()) {
    const std::size_t end = lines.find('\n');
    const std::string_view line = lines.substr(0, end);
    lines = end == std::string_view::npos ? std::string_view() : lines.substr(end + 1);
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    request.headers.add(std::string(line.substr(0, colon)),
                        std::string(http::trim_optional_whitespace(line.substr(colon + 1))));
  }
  const auto settings = http::h2c_upgrade_settings(request, has_body);
  if (settings) {
    if (request.version != 11 || has_body) fuzz::fail("h2c_upgrade_fuzz", "upgrade of a request that may not");
    check_settings(*settings, request.headers.get("HTTP2-Settings").value_or(""));
  }
  http::drop_upgrade_fields(request);
  for (const auto& [name, value] : request.headers.fields()) {
    if (http::iequals(name, "Upgrade") || http::iequals(name, "HTTP2-Settings") || http::iequals(name, "Connection")) {
      fuzz::fail("h2c_upgrade_fuzz", "an upgrade field left after dropping: " + name);
    }
  }
  return 0;
}
