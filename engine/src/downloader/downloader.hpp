#pragma once
// The engine's HTTP fetcher: one GET of one URL under a whole-request time-out, answering the
// body as bytes, as decoded text, or piece by piece to a consumer. Built on the engine's shared
// HttpClient, so a waiting fetch holds no thread. Every failure is a network-kind CorvaneError,
// except a consumer's own error, which is returned unchanged.

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "error/result.hpp"
#include "downloader/http_client.hpp"

namespace corvane::downloader {

class Downloader {
 public:
  static constexpr std::chrono::seconds default_timeout{300};

  // The default time-out is 300 s.
  static Result<Downloader> create(std::shared_ptr<HttpClient> client);
  // The time-out bounds connecting, sending, the head and the whole body. It is kept in whole
  // milliseconds, rounded up; a negative one is refused.
  static Result<Downloader> with_timeout(std::shared_ptr<HttpClient> client, std::chrono::nanoseconds timeout);

  // The whole body of a 2xx answer, held in memory.
  boost::asio::awaitable<Result<std::vector<std::byte>>> download_bytes(std::string url) const;
  // The whole body of a 2xx answer as UTF-8: decoded by its byte-order mark or charset, UTF-8 by
  // default, malformed input replaced by U+FFFD.
  boost::asio::awaitable<Result<std::string>> download_text(std::string url) const;
  // As download_text, but a body longer than `max_body_bytes` fails the read once that many arrived.
  boost::asio::awaitable<Result<std::string>> download_text(std::string url, std::size_t max_body_bytes) const;
  // The body of a 2xx answer handed to `consume` piece by piece, never held whole; for archives.
  boost::asio::awaitable<Result<void>> download_into(std::string url, BodyConsumer consume) const;

  std::chrono::milliseconds timeout() const { return timeout_; }

  friend bool operator==(const Downloader&, const Downloader&) = default;

 private:
  Downloader(std::shared_ptr<HttpClient> client, std::chrono::milliseconds timeout)
      : client_(std::move(client)), timeout_(timeout) {}

  boost::asio::awaitable<Result<HttpHead>> fetch(std::string url, BodyConsumer consume) const;

  std::shared_ptr<HttpClient> client_;
  std::chrono::milliseconds timeout_;
};

}  // namespace corvane::downloader
