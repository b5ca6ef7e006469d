#pragma once
// One HTTP GET with libcurl on the calling thread: the whole transfer blocks it, so callers run
// it on the pool for blocking calls, never on an io thread.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <curl/curl.h>
#include <tl/expected.hpp>

#include "error/result.hpp"

namespace corvane::utils::downloader {

struct FetchedResponse {
  std::vector<std::byte> body;
  // The final response's first Content-Type value, surrounding whitespace removed.
  std::optional<std::string> content_type;
};

// Sets what every request of a Downloader shares: the whole-request time-out, redirects (at
// most 10, http and https only, also for the first URL) and no signals. The error is libcurl's.
tl::expected<void, std::string> apply_client_settings(CURL* handle, std::chrono::milliseconds timeout);

// GETs `url`; a status outside 200-299 is an error and its body is never read. Every error is
// of the network kind. When `abandoned` becomes true the transfer stops at its next progress
// check (within about a second).
Result<FetchedResponse> fetch_blocking(const std::string& url, std::chrono::milliseconds timeout,
                                       const std::atomic<bool>* abandoned = nullptr);

}  // namespace corvane::utils::downloader
