#pragma once
// Streaming gzip or brotli encoder for response bodies: feed the body in pieces, collect the
// encoded bytes after each piece.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "http/content_coding.hpp"

namespace corvane::http {

class BodyEncoder {
 public:
  // Default levels: zlib's 6 for gzip; brotli 4, which keeps on-the-fly encoding cheap (its own
  // default, 11, is meant for encoding ahead of time).
  static std::unique_ptr<BodyEncoder> create(ContentCoding coding);
  virtual ~BodyEncoder() = default;

  // Encodes `input` and appends what is ready to `output`; with `last` the stream is finished and
  // every remaining byte is appended. False only when the library fails (out of memory).
  virtual bool encode(std::string_view input, bool last, std::string& output) = 0;
};

// The whole of `input`, encoded; nothing when the library fails.
std::optional<std::string> encode_whole(ContentCoding coding, std::string_view input);

}  // namespace corvane::http
