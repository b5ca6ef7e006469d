#pragma once
// Owning wrappers of libcurl's handles, and the process-wide libcurl initialisation they need.

#include <memory>
#include <string>

#include <curl/curl.h>
#include <tl/expected.hpp>

namespace corvane::downloader {

// Runs curl_global_init once per process, from whichever thread gets here first; every later
// call answers the first outcome. The error is libcurl's text.
tl::expected<void, std::string> ensure_curl_initialised();

struct CurlEasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using CurlEasy = std::unique_ptr<CURL, CurlEasyDeleter>;

struct CurlMultiDeleter {
  void operator()(CURLM* handle) const { curl_multi_cleanup(handle); }
};
using CurlMulti = std::unique_ptr<CURLM, CurlMultiDeleter>;

struct CurlUrlDeleter {
  void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};
using CurlUrl = std::unique_ptr<CURLU, CurlUrlDeleter>;

// A fresh easy handle, after the global initialisation; the error is libcurl's text.
tl::expected<CurlEasy, std::string> make_curl_easy();

// The text of a failed transfer: libcurl's detailed message when it wrote one into the
// CURLOPT_ERRORBUFFER, else the code's generic description.
std::string curl_error_text(CURLcode code, const char* error_buffer);

}  // namespace corvane::downloader
