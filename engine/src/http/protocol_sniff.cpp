/*
 * Compares the bytes so far with the HTTP/2 preface: "PRI" or no bytes need more, "POST" differs
 * and is HTTP/1.
 */
#include "http/protocol_sniff.hpp"

namespace corvane::http {

Sniffed sniff_protocol(std::string_view first_bytes) noexcept {
  const std::size_t compared = first_bytes.size() < kHttp2Preface.size() ? first_bytes.size() : kHttp2Preface.size();
  if (first_bytes.substr(0, compared) != kHttp2Preface.substr(0, compared)) return Sniffed::Http1;
  return compared == kHttp2Preface.size() ? Sniffed::Http2 : Sniffed::NeedMore;
}

}  // namespace corvane::http
