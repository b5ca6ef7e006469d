#pragma once
// Compresses responses with gzip or brotli, as the request's Accept-Encoding allows.
//
// Left alone: a response that already has a Content-Encoding or a Content-Range, a body shorter
// than 32 bytes, and the content types image/* (image/svg+xml excepted), application/grpc* and
// text/event-stream*. Every other response gets "Vary: accept-encoding", also when the client
// accepts neither coding, since another client's answer would differ.

#include "http/handler.hpp"

namespace corvane::http {

inline constexpr std::uint64_t kMinimumCompressedSize = 32;

// True when the response may be compressed at all.
bool is_compressible(const Response& response);

Layer compression_layer();

}  // namespace corvane::http
