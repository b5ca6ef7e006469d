#pragma once
// The engine's one HTTP client: every GET runs as a libcurl easy handle on one multi handle whose
// sockets and timer live on the io_context, so a waiting transfer holds no thread. Shared by the
// downloader and the HTTP health checks.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <tl/expected.hpp>

#include "error/result.hpp"

namespace corvane::downloader {

// A request that ended without a final answer head.
struct HttpFailure {
  bool timed_out = false;   // the whole-request time-out passed
  std::string message;      // the client's error text (for "Request failed: {e}")

  friend bool operator==(const HttpFailure&, const HttpFailure&) = default;
};

// The head of the final answer, after every followed redirect.
struct HttpHead {
  std::uint16_t status = 0;
  // Its first Content-Type value, surrounding whitespace removed.
  std::optional<std::string> content_type;
};

// A fetch that received a final head. Only a 2xx answer's body is read; when it stops short, one
// of the two failures says why.
struct HttpAnswer {
  HttpHead head;
  // The connection failed or the time-out passed while the body was read.
  std::optional<HttpFailure> read_failure;
  // The body consumer refused a piece; the transfer was abandoned there.
  std::optional<CorvaneError> consumer_failure;
};

// Takes the body of a 2xx answer piece by piece, in order; the transfer pauses until the returned
// awaitable completes, so a slow consumer slows the transfer instead of filling memory.
using BodyConsumer = std::function<boost::asio::awaitable<Result<void>>(std::string piece)>;

struct HttpClientOptions {
  // The most body bytes a transfer buffers before it hands them to its consumer.
  std::size_t piece_size = 256 * 1024;
  // Runs inside libcurl's write callback for every block of body data, before it is buffered; a
  // seam for tests that make that callback fail.
  std::function<void(std::size_t bytes)> on_body_data;
};

// One per engine, shared by std::shared_ptr: every transfer runs on one libcurl multi handle
// driven by Asio (sockets and timers on the io_context, a strand inside); no thread per transfer.
class HttpClient {
 public:
  static constexpr long default_max_redirects = 10;

  static Result<std::shared_ptr<HttpClient>> create(boost::asio::any_io_executor executor,
                                                    HttpClientOptions options = {});
  ~HttpClient();

  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // One GET (http/https only, also for redirects; at most `max_redirects` redirects followed, a
  // longer chain fails; no proxy: NOPROXY "*"; Accept: */*). `timeout` runs from sending until the
  // final answer's head arrived. Answers that answer's status code; its body is never read.
  boost::asio::awaitable<tl::expected<std::uint16_t, HttpFailure>> fetch_status(
      std::string url, std::chrono::nanoseconds timeout, long max_redirects = default_max_redirects);

  // The same GET, whose `timeout` also covers reading the whole body of a 2xx answer, which goes
  // to `consume`. Cancelling the awaiting coroutine removes the transfer at once.
  boost::asio::awaitable<tl::expected<HttpAnswer, HttpFailure>> fetch(
      std::string url, std::chrono::nanoseconds timeout, BodyConsumer consume,
      long max_redirects = default_max_redirects);

  // Transfers currently on the multi handle; for diagnostics and tests.
  std::size_t active_transfers() const;

  struct Engine;
  explicit HttpClient(std::shared_ptr<Engine> engine);

 private:

  std::shared_ptr<Engine> engine_;
};

}  // namespace corvane::downloader
