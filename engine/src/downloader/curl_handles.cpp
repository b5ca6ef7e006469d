/*
 * Prepares libcurl before an easy handle exists and turns its result codes into text. Handle
 * creation runs the global initialisation first, so a caller needs no start-up step of its own.
 */
#include "downloader/curl_handles.hpp"

#include <string_view>

namespace corvane::downloader {

tl::expected<void, std::string> ensure_curl_initialised() {
  // A function-local static is initialised exactly once, even under concurrent first calls.
  static const CURLcode outcome = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (outcome != CURLE_OK) return tl::unexpected(std::string(curl_easy_strerror(outcome)));
  return {};
}

tl::expected<CurlEasy, std::string> make_curl_easy() {
  if (auto initialised = ensure_curl_initialised(); !initialised) return tl::unexpected(initialised.error());
  CurlEasy handle(curl_easy_init());
  if (!handle) return tl::unexpected(std::string("could not allocate a libcurl easy handle"));
  return handle;
}

std::string curl_error_text(CURLcode code, const char* error_buffer) {
  // A null buffer counts as empty. Trailing line breaks are cut, and a buffer that held nothing
  // else falls back to the generic text.
  std::string_view detail = error_buffer != nullptr ? std::string_view(error_buffer) : std::string_view();
  while (!detail.empty() && (detail.back() == '\n' || detail.back() == '\r')) detail.remove_suffix(1);
  if (detail.empty()) return curl_easy_strerror(code);
  return std::string(detail);
}

}  // namespace corvane::downloader
