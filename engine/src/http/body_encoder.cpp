/*
 * Compresses bodies as gzip or Brotli behind one interface. A caller passes the body in pieces to
 * encode, which appends the compressed bytes that are ready to output, and marks the final piece
 * with last so that the stream is completed; encode_whole does this in a single call. Gzip states
 * are recycled through a per-thread list, while a Brotli state lives and dies with its encoder. A
 * failed setup surfaces as false from encode.
 */
#include "http/body_encoder.hpp"

#include <brotli/encode.h>
#include <zlib.h>

#include <vector>

namespace corvane::http {

namespace {

constexpr int kGzipLevel = 6;
constexpr int kBrotliQuality = 4;
// 15 window bits, plus 16 for the gzip wrapper instead of zlib's.
constexpr int kGzipWindowBits = 15 + 16;

// deflateEnd frees what zlib allocated inside the stream, so it has to run before the struct
// itself is deleted.
struct DeflateEnd {
  void operator()(z_stream* stream) const {
    deflateEnd(stream);
    std::default_delete<z_stream>()(stream);
  }
};
using DeflateStream = std::unique_ptr<z_stream, DeflateEnd>;

// Deflate states kept for reuse by the thread that ended them. Each holds about 256 KiB; taking
// that from the allocator (and the kernel's fresh pages) for every response cost more than small
// responses' whole compression.
constexpr std::size_t kKeptStreams = 4;
// Being per thread, the list needs no lock; four kept states come to about 1 MiB per thread.
std::vector<DeflateStream>& kept_streams() {
  thread_local std::vector<DeflateStream> kept;
  return kept;
}

DeflateStream take_stream() {
  std::vector<DeflateStream>& kept = kept_streams();
  if (!kept.empty()) {
    DeflateStream reused = std::move(kept.back());
    kept.pop_back();
    return reused;
  }
  // make_unique zeroes the struct, which makes zlib use its default allocator. DeflateStream takes
  // over after a successful init, so deflateEnd does not run on a stream that was not set up.
  auto fresh = std::make_unique<z_stream>();
  if (deflateInit2(fresh.get(), kGzipLevel, Z_DEFLATED, kGzipWindowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK) return {};
  return DeflateStream(fresh.release());
}

// Reset to a fresh stream's state, so the next response starts clean; a state that fails to reset
// is dropped.
void give_back(DeflateStream stream) {
  std::vector<DeflateStream>& kept = kept_streams();
  // On an early return the parameter's deleter ends the stream.
  if (kept.size() >= kKeptStreams || deflateReset(stream.get()) != Z_OK) return;
  kept.push_back(std::move(stream));
}

class GzipEncoder final : public BodyEncoder {
 public:
  GzipEncoder() : stream_(take_stream()) {}
  ~GzipEncoder() override {
    if (stream_) give_back(std::move(stream_));
  }
  GzipEncoder(const GzipEncoder&) = delete;
  GzipEncoder& operator=(const GzipEncoder&) = delete;

  bool encode(std::string_view input, bool last, std::string& output) override {
    if (!stream_) return false;
    z_stream& z = *stream_;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
    z.avail_in = static_cast<uInt>(input.size());
    const int flush = last ? Z_FINISH : Z_NO_FLUSH;
    for (;;) {
      const std::size_t before = output.size();
      const std::size_t room = deflateBound(&z, z.avail_in) + 64;
      output.resize(before + room);
      z.next_out = reinterpret_cast<Bytef*>(output.data() + before);
      z.avail_out = static_cast<uInt>(room);
      const int status = deflate(&z, flush);
      output.resize(before + (room - z.avail_out));
      if (status == Z_STREAM_END) return true;
      // Z_BUF_ERROR means that no progress was possible, not that the stream is broken, so it is
      // not a failure.
      if (status != Z_OK && status != Z_BUF_ERROR) return false;
      // A middle piece is done once its input is consumed, though zlib may hold back output for a
      // later call. The last piece gets more room until Z_STREAM_END.
      if (!last && z.avail_in == 0) return true;
    }
  }

 private:
  DeflateStream stream_;
};

class BrotliEncoder final : public BodyEncoder {
 public:
  BrotliEncoder() : state_(BrotliEncoderCreateInstance(nullptr, nullptr, nullptr)) {
    if (state_) BrotliEncoderSetParameter(state_, BROTLI_PARAM_QUALITY, kBrotliQuality);
  }
  ~BrotliEncoder() override {
    if (state_) BrotliEncoderDestroyInstance(state_);
  }

  bool encode(std::string_view input, bool last, std::string& output) override {
    if (!state_) return false;
    std::size_t available_in = input.size();
    const auto* next_in = reinterpret_cast<const std::uint8_t*>(input.data());
    const BrotliEncoderOperation operation = last ? BROTLI_OPERATION_FINISH : BROTLI_OPERATION_PROCESS;
    for (;;) {
      // With no output room offered, Brotli keeps the result in its own buffer and
      // BrotliEncoderTakeOutput hands it over; a size of 0 asks for all that is available.
      std::size_t available_out = 0;
      if (!BrotliEncoderCompressStream(state_, operation, &available_in, &next_in, &available_out, nullptr,
                                       nullptr)) {
        return false;
      }
      std::size_t size = 0;
      const std::uint8_t* produced = BrotliEncoderTakeOutput(state_, &size);
      if (size > 0) output.append(reinterpret_cast<const char*>(produced), size);
      const bool drained = available_in == 0 && !BrotliEncoderHasMoreOutput(state_);
      if (last ? BrotliEncoderIsFinished(state_) : drained) return true;
    }
  }

 private:
  BrotliEncoderState* state_;
};

}  // namespace

std::unique_ptr<BodyEncoder> BodyEncoder::create(ContentCoding coding) {
  if (coding == ContentCoding::Gzip) return std::make_unique<GzipEncoder>();
  // Every coding other than Gzip ends up here, so a new one needs its own branch above.
  return std::make_unique<BrotliEncoder>();
}

std::optional<std::string> encode_whole(ContentCoding coding, std::string_view input) {
  std::string output;
  // A starting guess, not a limit: 3000 bytes of input reserve 1064.
  output.reserve(input.size() / 3 + 64);
  if (!BodyEncoder::create(coding)->encode(input, true, output)) return std::nullopt;
  return output;
}

}  // namespace corvane::http
