#include "utils/downloader/downloader.hpp"

#include <atomic>
#include <memory>
#include <string_view>

#include "error/error_context.hpp"
#include "utils/downloader/blocking_fetch.hpp"
#include "utils/downloader/curl_handles.hpp"
#include "utils/downloader/text_decoding.hpp"
#include "utils/runtime/run_blocking.hpp"

namespace corvane::utils::downloader {

namespace {

constexpr std::string_view client_failure = "Failed to create HTTP network client";

// Builds one client with the settings every fetch will use, so that a libcurl lacking what
// they need fails here rather than at the first download.
tl::expected<void, std::string> check_client(std::chrono::milliseconds timeout) {
  auto handle = make_curl_easy();
  if (!handle) return tl::unexpected(handle.error());
  return apply_client_settings(handle->get(), timeout);
}

// The transfer runs on the pool and owns everything it touches, since a cancelled wait returns
// before the transfer has noticed.
boost::asio::awaitable<Result<FetchedResponse>> fetch(runtime::BlockingPool& pool, std::string url,
                                                      std::chrono::milliseconds timeout) {
  auto abandoned = std::make_shared<std::atomic<bool>>(false);
  // A named call rather than a lambda temporary inside the co_await: g++ 12 destroys such
  // temporaries twice.
  auto transfer = [url = std::move(url), timeout, abandoned] { return fetch_blocking(url, timeout, abandoned.get()); };
  try {
    co_return co_await runtime::run_blocking(pool, std::move(transfer));
  } catch (...) {
    // A cancelled wait returns while the transfer still runs; tell it to stop.
    abandoned->store(true, std::memory_order_relaxed);
    throw;
  }
}

}  // namespace

Result<Downloader> Downloader::create(runtime::BlockingPool& pool) { return with_timeout(pool, default_timeout); }

Result<Downloader> Downloader::with_timeout(runtime::BlockingPool& pool, std::chrono::nanoseconds timeout) {
  if (timeout < std::chrono::nanoseconds::zero()) {
    return error::ErrorContext::context(tl::expected<Downloader, std::string>(tl::unexpect, "negative time-out"),
                                        client_failure);
  }
  // libcurl reads 0 as "no limit"; the shortest limit it can hold is 1 ms.
  const auto milliseconds = std::max(std::chrono::ceil<std::chrono::milliseconds>(timeout), std::chrono::milliseconds(1));
  tl::expected<Downloader, std::string> built =
      check_client(milliseconds).map([&] { return Downloader(pool, milliseconds); });
  return error::ErrorContext::context(std::move(built), client_failure);
}

boost::asio::awaitable<Result<std::vector<std::byte>>> Downloader::download_bytes(std::string url) const {
  Result<FetchedResponse> fetched = co_await fetch(*pool_, std::move(url), timeout_);
  if (!fetched) co_return fail(std::move(fetched.error()));
  co_return std::move(fetched->body);
}

boost::asio::awaitable<Result<std::string>> Downloader::download_text(std::string url) const {
  Result<FetchedResponse> fetched = co_await fetch(*pool_, std::move(url), timeout_);
  if (!fetched) co_return fail(std::move(fetched.error()));
  const std::string_view body(reinterpret_cast<const char*>(fetched->body.data()), fetched->body.size());
  const auto content_type = fetched->content_type ? std::optional<std::string_view>(*fetched->content_type) : std::nullopt;
  co_return decode_response_text(body, content_type);
}

}  // namespace corvane::utils::downloader
