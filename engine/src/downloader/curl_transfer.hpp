#pragma once
// One GET on a libcurl easy handle: its settings, what its callbacks learn, and the body bytes that
// wait in it until they are handed over. No C++ exception leaves a callback: a failure inside one
// is kept as text and ends the transfer. Used on one thread at a time.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <curl/curl.h>
#include <tl/expected.hpp>

#include "downloader/curl_handles.hpp"
#include "downloader/response_head.hpp"

namespace corvane::downloader {

struct TransferSettings {
  std::string url;
  std::chrono::milliseconds timeout{1};
  long max_redirects = 10;
  // Ends the transfer once the final head is in, whatever its status.
  bool head_only = false;
  std::size_t piece_size = 256 * 1024;
  std::function<void(std::size_t)> on_body_data;
};

class CurlTransfer {
 public:
  // The error is the reason the request cannot be sent (a URL libcurl refuses, a missing feature).
  static tl::expected<std::unique_ptr<CurlTransfer>, std::string> create(TransferSettings settings);

  CurlTransfer(const CurlTransfer&) = delete;
  CurlTransfer& operator=(const CurlTransfer&) = delete;

  CURL* handle() const { return handle_.get(); }
  const ResponseHead& head() const { return head_; }
  // The transfer was ended on purpose at the final head: a status outside 2xx, or `head_only`.
  bool stopped_at_head() const { return stopped_at_head_; }
  // Something failed inside a callback (or while driving the transfer) and ended it.
  bool failed() const { return failed_; }

  // A full piece is waiting; once the next one is full too, libcurl pauses until it is taken.
  bool piece_ready() const { return pending_.size() >= settings_.piece_size || (paused_ && !pending_.empty()); }
  bool paused() const { return paused_; }
  bool has_body_bytes() const { return !pending_.empty(); }
  std::string take_piece();
  // Lets a paused transfer go on; libcurl may deliver held-back data right here.
  tl::expected<void, std::string> resume();

  // Keeps the exception being handled as this transfer's failure; call it inside a catch block.
  void note_failure() noexcept;
  void note_failure(const char* text) noexcept;

  // The text of a failed transfer: a callback's failure, else libcurl's detailed message.
  std::string error_text(CURLcode code) const;

 private:
  struct Token {};

 public:
  CurlTransfer(Token, TransferSettings settings, CurlEasy handle);

 private:
  tl::expected<void, std::string> configure();

  static std::size_t on_header_line(char* data, std::size_t size, std::size_t count, void* user) noexcept;
  static std::size_t on_body_data(char* data, std::size_t size, std::size_t count, void* user) noexcept;

  TransferSettings settings_;
  CurlEasy handle_;
  char error_buffer_[CURL_ERROR_SIZE] = {};
  ResponseHead head_;
  bool stopped_at_head_ = false;
  bool paused_ = false;
  std::string pending_;
  bool failed_ = false;
  // What failed, when there was memory left to say so.
  std::optional<std::string> callback_failure_;
};

}  // namespace corvane::downloader
