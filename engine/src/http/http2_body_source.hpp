#pragma once
// A response body as HTTP/2 sends it: pulled a frame's worth at a time as the socket drains, so a
// stream holds at most one encoded piece in memory, never a copy of the whole body.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "http/response.hpp"

namespace corvane::http {

class Http2BodySource {
 public:
  struct Piece {
    std::size_t size = 0;
    bool last = false;
    // The body cannot be produced as promised (the file shrank, the encoder ran out of memory).
    bool failed = false;
  };

  // Takes the body out of `response`: its text, its file range, encoded when encode_with says so.
  static std::unique_ptr<Http2BodySource> create(Response& response);
  virtual ~Http2BodySource() = default;

  // Copies up to `room` bytes into `out`. Never throws: it runs inside an nghttp2 callback.
  virtual Piece pull(std::uint8_t* out, std::size_t room) noexcept = 0;
};

}  // namespace corvane::http
