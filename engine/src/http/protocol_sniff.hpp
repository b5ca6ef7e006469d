#pragma once
// Which protocol a connection speaks, decided from its first bytes: the HTTP/2 client preface
// means HTTP/2 with prior knowledge; the first byte that differs from it means HTTP/1.x.

#include <string_view>

namespace corvane::http {

inline constexpr std::string_view kHttp2Preface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";

enum class Sniffed { NeedMore, Http1, Http2 };

Sniffed sniff_protocol(std::string_view first_bytes) noexcept;

}  // namespace corvane::http
