// Gzip states are reused from one response to the next: each stream must come out whole and on its
// own, also after one was abandoned halfway.

#include "http/body_encoder.hpp"

#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "http/raw_http_client.hpp"

namespace corvane::http {
namespace {

std::string sample_text(std::size_t size, char seed) {
  std::string out;
  out.reserve(size);
  for (std::size_t i = 0; out.size() < size; ++i) out += static_cast<char>('a' + (seed + i * 7 + i / 13) % 26);
  return out;
}

TEST(BodyEncoder, EveryGzipStreamDecodesAloneWhateverTheStreamsBeforeItLeftBehind) {
  const std::string large = sample_text(300 * 1024, 1);
  const std::string small = sample_text(1000, 5);
  {
    // Abandoned before its end: its state must not leak into the next stream.
    auto abandoned = BodyEncoder::create(ContentCoding::Gzip);
    std::string ignored;
    ASSERT_TRUE(abandoned->encode(large, false, ignored));
  }
  for (int round = 0; round < 3; ++round) {
    for (const std::string* body : {&small, &large}) {
      auto encoder = BodyEncoder::create(ContentCoding::Gzip);
      std::string sent;
      const std::size_t half = body->size() / 2;
      ASSERT_TRUE(encoder->encode(std::string_view(*body).substr(0, half), false, sent));
      ASSERT_TRUE(encoder->encode(std::string_view(*body).substr(half), true, sent));
      EXPECT_EQ(testing::gunzip(sent), *body) << "round " << round << ", " << body->size() << " bytes";
    }
  }
  // Encoders live on across threads: one made here and ended on another thread still works there.
  auto moved = BodyEncoder::create(ContentCoding::Gzip);
  std::thread([&] {
    std::string sent;
    ASSERT_TRUE(moved->encode(small, true, sent));
    EXPECT_EQ(testing::gunzip(sent), small);
    moved.reset();
    const std::optional<std::string> whole = encode_whole(ContentCoding::Gzip, large);
    ASSERT_TRUE(whole);
    EXPECT_EQ(testing::gunzip(*whole), large);
  }).join();
}

}  // namespace
}  // namespace corvane::http
