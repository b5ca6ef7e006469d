#pragma once
// The engine's HTTP fetcher: one GET of one URL under a whole-request time-out, answering the
// body as bytes or as decoded text. Each use builds its own Downloader; nothing carries over
// between fetches. Every failure is a network-kind CorvaneError.

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "error/result.hpp"
#include "utils/runtime/blocking_pool.hpp"

namespace corvane::utils::downloader {

class Downloader {
 public:
  static constexpr std::chrono::seconds default_timeout{300};

  // Transfers run on `pool`, which must outlive the Downloader and every fetch it starts.
  // The default time-out is 300 s.
  static Result<Downloader> create(runtime::BlockingPool& pool);
  // The time-out bounds connecting, sending, the head and the whole body. It is kept in whole
  // milliseconds, rounded up; a negative one is refused.
  static Result<Downloader> with_timeout(runtime::BlockingPool& pool, std::chrono::nanoseconds timeout);

  // The whole body of a 2xx answer, held in memory. Cancelling the wait also stops the transfer
  // on the pool, within about a second.
  boost::asio::awaitable<Result<std::vector<std::byte>>> download_bytes(std::string url) const;
  // The whole body of a 2xx answer as UTF-8: decoded by its charset or byte-order mark, UTF-8
  // by default, malformed input replaced by U+FFFD.
  boost::asio::awaitable<Result<std::string>> download_text(std::string url) const;

  std::chrono::milliseconds timeout() const { return timeout_; }

  friend bool operator==(const Downloader&, const Downloader&) = default;

 private:
  Downloader(runtime::BlockingPool& pool, std::chrono::milliseconds timeout) : pool_(&pool), timeout_(timeout) {}

  runtime::BlockingPool* pool_;
  std::chrono::milliseconds timeout_;
};

}  // namespace corvane::utils::downloader
