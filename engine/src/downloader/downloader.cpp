/*
 * Turns the answers of an HTTP client into whole bodies, decoded text or a stream of pieces. The
 * download methods all go through one fetch, differing in the consumer they give it and in what
 * they do with the collected bytes. That fetch folds thrown exceptions, transport failures,
 * refused statuses, consumer errors and broken reads into a single error result. Cancellation is
 * the exception to this: it passes through as a thrown error.
 */
#include "downloader/downloader.hpp"

#include <algorithm>
#include <exception>
#include <limits>
#include <string_view>

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>
#include <fmt/format.h>

#include "error/error_context.hpp"
#include "downloader/http_status_text.hpp"
#include "downloader/text_decoding.hpp"

namespace corvane::downloader {

namespace {

constexpr std::string_view client_failure = "Failed to create HTTP network client";

CorvaneError download_failure(const std::string& url, std::string_view reason) {
  return CorvaneError::network(fmt::format("Failed to download from '{}': {}", url, reason));
}

CorvaneError read_failure(const std::string& url, std::string_view reason) {
  return CorvaneError::network(fmt::format("Failed to read response from '{}': {}", url, reason));
}

// A piece of the body into the buffer that collects it.
boost::asio::awaitable<Result<void>> append_piece(std::vector<std::byte>& body, std::string piece) {
  // The piece is a by-value parameter, so it lives in the coroutine's own frame. The body is only
  // referenced and must outlive the coroutine.
  const auto* bytes = reinterpret_cast<const std::byte*>(piece.data());
  body.insert(body.end(), bytes, bytes + piece.size());
  co_return Result<void>{};
}

// As append_piece, refusing to grow the body past `max_bytes`.
boost::asio::awaitable<Result<void>> append_bounded_piece(std::vector<std::byte>& body, std::string piece,
                                                          std::size_t max_bytes, const std::string& url) {
  // Compares with the room left instead of adding sizes, which could overflow. With a limit of 100
  // and 90 bytes held, a piece of 10 fits and one of 11 is refused whole. The min keeps the
  // subtraction from wrapping if the body were already past the limit.
  if (piece.size() > max_bytes - std::min(max_bytes, body.size())) {
    co_return fail(read_failure(url, fmt::format("response body exceeds {} bytes", max_bytes)));
  }
  co_return co_await append_piece(body, std::move(piece));
}

// What escaped the client (memory ran out, say) is this fetch's failure; a cancellation is not.
std::string unexpected_failure(std::exception_ptr thrown) {
  try {
    std::rethrow_exception(std::move(thrown));
  } catch (const boost::system::system_error& error) {
    // Rethrows the cancellation out of this function, and so out of fetch, instead of turning it
    // into text.
    if (error.code() == boost::asio::error::operation_aborted) throw;
    return error.what();
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return "unknown exception";
  }
}

}  // namespace

Result<Downloader> Downloader::create(std::shared_ptr<HttpClient> client) {
  return with_timeout(std::move(client), default_timeout);
}

Result<Downloader> Downloader::with_timeout(std::shared_ptr<HttpClient> client, std::chrono::nanoseconds timeout) {
  auto refuse = [](const char* reason) {
    return error::ErrorContext::context(tl::expected<Downloader, std::string>(tl::unexpect, reason), client_failure);
  };
  if (!client) return refuse("no HTTP client");
  // Zero passes here and is raised to 1 ms below. Fractions round up, so 1,200,000 ns becomes 2 ms
  // and a limit is never shortened.
  if (timeout < std::chrono::nanoseconds::zero()) return refuse("negative time-out");
  // libcurl reads 0 as "no limit"; the shortest limit it can hold is 1 ms.
  const auto milliseconds =
      std::max(std::chrono::ceil<std::chrono::milliseconds>(timeout), std::chrono::milliseconds(1));
  return Downloader(std::move(client), milliseconds);
}

boost::asio::awaitable<Result<HttpHead>> Downloader::fetch(std::string url, BodyConsumer consume) const {
  // Optional so that the answer can be built inside the try block and read after it. It is empty
  // exactly when an exception was caught.
  std::optional<tl::expected<HttpAnswer, HttpFailure>> fetched;
  std::exception_ptr thrown;
  try {
    fetched.emplace(co_await client_->fetch(url, timeout_, std::move(consume)));
  } catch (...) {
    thrown = std::current_exception();
  }
  if (thrown) co_return fail(download_failure(url, unexpected_failure(thrown)));
  // The first star opens the optional, which is filled once no exception was thrown; the test
  // itself is on the expected inside it.
  if (!*fetched) co_return fail(download_failure(url, fetched->error().message));
  HttpAnswer& answer = **fetched;
  const std::uint16_t status = answer.head.status;
  // The status is judged before the body's failures, so a 404 is reported as such even if reading
  // went wrong too.
  if (status < 200 || status > 299) {
    co_return fail(CorvaneError::network(fmt::format("HTTP {} from '{}'", http_status_text(status), url)));
  }
  // The consumer's error is passed on unchanged and ahead of a read failure, so a refusal by
  // append_bounded_piece reaches the caller in its own words.
  if (answer.consumer_failure) co_return fail(std::move(*answer.consumer_failure));
  if (answer.read_failure) co_return fail(read_failure(url, answer.read_failure->message));
  co_return std::move(answer.head);
}

boost::asio::awaitable<Result<std::vector<std::byte>>> Downloader::download_bytes(std::string url) const {
  std::vector<std::byte> body;
  // The lambda refers to the local body, which stays in this coroutine's frame while the fetch
  // below is awaited.
  BodyConsumer collect = [&body](std::string piece) { return append_piece(body, std::move(piece)); };
  Result<HttpHead> head = co_await fetch(std::move(url), std::move(collect));
  if (!head) co_return fail(std::move(head.error()));
  co_return body;
}

boost::asio::awaitable<Result<std::string>> Downloader::download_text(std::string url) const {
  // The largest size_t serves as "no limit": the room left is then always more than a piece could
  // fill.
  co_return co_await download_text(std::move(url), std::numeric_limits<std::size_t>::max());
}

boost::asio::awaitable<Result<std::string>> Downloader::download_text(std::string url,
                                                                      std::size_t max_body_bytes) const {
  std::vector<std::byte> body;
  BodyConsumer collect = [&body, &url, max_body_bytes](std::string piece) {
    return append_bounded_piece(body, std::move(piece), max_body_bytes, url);
  };
  // The URL is copied here, not moved as in download_bytes, because the consumer still refers to
  // it for its error message.
  Result<HttpHead> head = co_await fetch(url, std::move(collect));
  if (!head) co_return fail(std::move(head.error()));
  // Both views borrow, from the body and from the head, so these two must stay alive until the
  // decoding returns.
  const std::string_view bytes(reinterpret_cast<const char*>(body.data()), body.size());
  const auto content_type = head->content_type ? std::optional<std::string_view>(*head->content_type) : std::nullopt;
  co_return decode_response_text(bytes, content_type);
}

// Pieces go straight to the caller's consumer and nothing is collected here. The consumer may
// already have received part of the body when an error is returned.
boost::asio::awaitable<Result<void>> Downloader::download_into(std::string url, BodyConsumer consume) const {
  Result<HttpHead> head = co_await fetch(std::move(url), std::move(consume));
  if (!head) co_return fail(std::move(head.error()));
  co_return Result<void>{};
}

}  // namespace corvane::downloader
