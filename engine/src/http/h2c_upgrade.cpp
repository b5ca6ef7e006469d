/*
 * Decides whether a request can switch to HTTP/2 and yields the SETTINGS bytes it carried.
 * h2c_upgrade_settings() tests the request's form before decode_http2_settings() tests the value,
 * and a failure at either stage gives nothing. drop_upgrade_fields() removes the very fields these
 * tests read, so it has to run after them.
 */
#include "http/h2c_upgrade.hpp"

#include <nghttp2/nghttp2.h>

#include <array>
#include <cstdint>
#include <vector>

#include "http/headers.hpp"

namespace corvane::http {

namespace {

// True when some comma-separated element of a field (all its lines) equals `token`.
bool lists_token(const Headers& headers, std::string_view name, std::string_view token) {
  for (const auto& [field, value] : headers.fields()) {
    if (!iequals(field, name)) continue;
    std::string_view rest = value;
    while (!rest.empty()) {
      const std::size_t comma = rest.find(',');
      if (iequals(trim_optional_whitespace(rest.substr(0, comma)), token)) return true;
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
  }
  return false;
}

// The URL-safe alphabet only: '+' and '/' of plain base64 give -1, which refuses the whole value.
int base64url_digit(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}

}  // namespace

std::optional<std::string> decode_http2_settings(std::string_view value) {
  value = trim_optional_whitespace(value);
  while (!value.empty() && value.back() == '=') value.remove_suffix(1);
  // Four digits carry three bytes; a single digit left over holds 6 bits, too few for a byte.
  if (value.empty() || value.size() % 4 == 1) return std::nullopt;
  std::string payload;
  std::uint32_t bits = 0;
  int held = 0;
  for (char c : value) {
    const int digit = base64url_digit(c);
    if (digit < 0) return std::nullopt;
    // Only the low `held` bits are still wanted; older ones shift out at the top harmlessly.
    // "AAMA" has digits 0, 0, 12, 0 and yields the bytes 00 03 00.
    bits = (bits << 6) | static_cast<std::uint32_t>(digit);
    held += 6;
    if (held >= 8) {
      held -= 8;
      payload.push_back(static_cast<char>((bits >> held) & 0xff));
    }
  }
  // nghttp2 takes at most NGHTTP2_DEFAULT_MAX_SETTINGS entries in the upgrade's SETTINGS (the
  // engine sets no other limit on its sessions): more would switch the connection with a 101 and
  // then drop it.
  if (payload.size() % 6 != 0 || payload.size() / 6 > NGHTTP2_DEFAULT_MAX_SETTINGS) return std::nullopt;

  std::vector<nghttp2_settings_entry> entries;
  for (std::size_t at = 0; at < payload.size(); at += 6) {
    const auto byte = [&](std::size_t i) {
      // Through unsigned char first: where char is signed, a byte above 0x7f would otherwise
      // spread ones over the higher bits.
      return static_cast<std::uint32_t>(static_cast<unsigned char>(payload[at + i]));
    };
    // Each entry is a 16-bit identifier and a 32-bit value, both big-endian: 00 03 00 00 00 64
    // becomes identifier 3, value 100.
    entries.push_back({static_cast<std::int32_t>((byte(0) << 8) | byte(1)),
                       (byte(2) << 24) | (byte(3) << 16) | (byte(4) << 8) | byte(5)});
  }
  // nghttp2 checks the values as it would those of a received SETTINGS frame.
  std::vector<std::uint8_t> repacked(payload.size() + 6);
  // Only the result code matters: the repacked copy is dropped and the decoded payload is
  // returned.
  if (nghttp2_pack_settings_payload(repacked.data(), repacked.size(), entries.data(), entries.size()) < 0) {
    return std::nullopt;
  }
  return payload;
}

std::optional<std::string> h2c_upgrade_settings(const Request& request, bool has_body) {
  if (request.version != 11 || has_body) return std::nullopt;
  if (!lists_token(request.headers, "Upgrade", "h2c")) return std::nullopt;
  if (!lists_token(request.headers, "Connection", "Upgrade") ||
      !lists_token(request.headers, "Connection", "HTTP2-Settings")) {
    return std::nullopt;
  }
  std::optional<std::string_view> settings;
  for (const auto& [field, value] : request.headers.fields()) {
    if (!iequals(field, "HTTP2-Settings")) continue;
    // A second field refuses the upgrade even when both values are equal.
    if (settings) return std::nullopt;
    settings = value;
  }
  if (!settings) return std::nullopt;
  return decode_http2_settings(*settings);
}

void drop_upgrade_fields(Request& request) {
  // Connection goes as a whole, along with any other option it listed.
  request.headers.remove("Connection");
  request.headers.remove("Upgrade");
  request.headers.remove("HTTP2-Settings");
}

}  // namespace corvane::http
