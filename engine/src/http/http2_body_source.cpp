/*
 * Feeds a response body into HTTP/2 frames piece by piece, from text, a file range or a file range
 * compressed on the way. create() picks the source and moves the body out of the response. Each
 * pull() writes at most `room` bytes and reports their number, whether the body has ended, and
 * whether it failed; being noexcept, it has no other way to report an error.
 */
#include "http/http2_body_source.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "http/body_encoder.hpp"

namespace corvane::http {

namespace {

constexpr std::size_t kEncodeChunk = 64 * 1024;

class TextSource final : public Http2BodySource {
 public:
  explicit TextSource(std::string text) : text_(std::move(text)) {}

  Piece pull(std::uint8_t* out, std::size_t room) noexcept override {
    // An empty text gives size 0 and ends the body on the first pull.
    const std::size_t size = std::min(room, text_.size() - offset_);
    std::memcpy(out, text_.data() + offset_, size);
    offset_ += size;
    return {size, offset_ == text_.size(), false};
  }

 private:
  std::string text_;
  std::size_t offset_ = 0;
};

// Reads the range straight into the frame being built: the page cache is the only copy.
class FileSource final : public Http2BodySource {
 public:
  explicit FileSource(FileBody body) : body_(std::move(body)) {}

  Piece pull(std::uint8_t* out, std::size_t room) noexcept override {
    const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(room, body_.length));
    std::size_t got = 0;
    while (got < wanted) {
      // pread takes the position as an argument and leaves the descriptor's own offset alone.
      const ssize_t n = ::pread(body_.file->get(), out + got, wanted - got, static_cast<off_t>(body_.offset + got));
      if (n < 0 && errno == EINTR) continue;
      // Zero means the file ended before the range did, so the promised length can't be met and
      // the body fails.
      if (n <= 0) return {0, false, true};
      got += static_cast<std::size_t>(n);
    }
    body_.offset += got;
    body_.length -= got;
    return {got, body_.length == 0, false};
  }

 private:
  FileBody body_;
};

// Holds the output of one input chunk at a time and reads the next only when that is used up, so
// memory doesn't grow with the file's length.
class EncodedSource final : public Http2BodySource {
 public:
  EncodedSource(FileBody body, ContentCoding coding) : file_(std::move(body)), encoder_(BodyEncoder::create(coding)) {}

  Piece pull(std::uint8_t* out, std::size_t room) noexcept override {
    // An exception, such as a failed allocation in the buffers, would end the process if it left
    // this noexcept method.
    try {
      // The encoder may take a chunk without giving output yet; looping avoids returning an empty
      // piece while input remains.
      while (position_ == encoded_.size() && !input_done_) {
        if (!encode_next()) return {0, false, true};
      }
    } catch (...) {
      return {0, false, true};
    }
    const std::size_t size = std::min(room, encoded_.size() - position_);
    std::memcpy(out, encoded_.data() + position_, size);
    position_ += size;
    // The end needs both conditions: after the last input is encoded, output may still be waiting
    // for later pulls.
    return {size, input_done_ && position_ == encoded_.size(), false};
  }

 private:
  bool encode_next() {
    const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(kEncodeChunk, file_.length));
    input_.resize(wanted);
    std::size_t got = 0;
    while (got < wanted) {
      const ssize_t n = ::pread(file_.file->get(), input_.data() + got, wanted - got, static_cast<off_t>(file_.offset + got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      got += static_cast<std::size_t>(n);
    }
    file_.offset += got;
    file_.length -= got;
    // Set before encoding so that the encoder learns which chunk is last: 150 KiB goes in as 64,
    // 64 and 22 KiB, the third with the flag set. An empty range still makes one call, with no
    // input and the flag set.
    input_done_ = file_.length == 0;
    encoded_.clear();
    position_ = 0;
    return encoder_->encode(input_, input_done_, encoded_);
  }

  FileBody file_;
  std::unique_ptr<BodyEncoder> encoder_;
  std::string input_;
  std::string encoded_;
  std::size_t position_ = 0;
  bool input_done_ = false;
};

}  // namespace

std::unique_ptr<Http2BodySource> Http2BodySource::create(Response& response) {
  if (auto* text = std::get_if<std::string>(&response.body)) return std::make_unique<TextSource>(std::move(*text));
  FileBody& file = std::get<FileBody>(response.body);
  if (response.encode_with) return std::make_unique<EncodedSource>(std::move(file), *response.encode_with);
  return std::make_unique<FileSource>(std::move(file));
}

}  // namespace corvane::http
