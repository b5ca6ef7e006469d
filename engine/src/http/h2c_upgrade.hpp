#pragma once
// Whether an HTTP/1.1 request asks to switch its connection to cleartext HTTP/2 (Upgrade: h2c)
// in a form that can be honoured: HTTP/1.1, no body, Upgrade naming h2c, Connection naming both
// Upgrade and HTTP2-Settings, and exactly one HTTP2-Settings that decodes to valid settings.
// Anything else is answered in HTTP/1.1 as if no upgrade had been asked.

#include <optional>
#include <string>
#include <string_view>

#include "http/request.hpp"

namespace corvane::http {

// The decoded SETTINGS payload of an acceptable upgrade request; nothing otherwise.
std::optional<std::string> h2c_upgrade_settings(const Request& request, bool has_body);

// The HTTP2-Settings value (base64url, padding optional) as a SETTINGS payload: nothing when it is
// not base64url, not whole 6-byte entries, more entries than the HTTP/2 session takes in an upgrade
// (32), or carries a value no SETTINGS frame may carry.
std::optional<std::string> decode_http2_settings(std::string_view value);

// The request as its handler sees it after the switch: without the fields that asked for it.
void drop_upgrade_fields(Request& request);

}  // namespace corvane::http
