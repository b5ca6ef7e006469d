/*
 * Sets up a libcurl request and takes in its response through two static callbacks. Creation
 * checks the URL, obtains a handle, builds the object and then configures it, and a failure at one
 * step skips the rest. Header lines go to the response head, which decides whether the transfer
 * goes on; body blocks gather in a buffer until the driving code takes them. That buffer's size
 * steers pausing, so taking a piece and resuming belong together.
 */
#include "downloader/curl_transfer.hpp"

#include <exception>
#include <string_view>
#include <utility>

namespace corvane::downloader {

namespace {

constexpr const char* allowed_protocols = "http,https";

// curl_easy_setopt is variadic and converts nothing, so the value must already have the type
// libcurl reads for the option. That is why numbers are passed as long, such as 1L.
template <class Value>
tl::expected<void, std::string> set_option(CURL* handle, CURLoption option, Value value) {
  if (const CURLcode code = curl_easy_setopt(handle, option, value); code != CURLE_OK) {
    return tl::unexpected(std::string(curl_easy_strerror(code)));
  }
  return {};
}

// libcurl accepts a URL without a scheme by guessing http; an HTTP client refuses it.
tl::expected<void, std::string> check_url(const std::string& url) {
  // c_str() hands libcurl the characters up to the first NUL, so without this test only the front
  // part of such a URL would be checked and requested.
  if (url.find('\0') != std::string::npos) return tl::unexpected(std::string("URL contains a NUL character"));
  CurlUrl parsed(curl_url());
  if (!parsed) return tl::unexpected(std::string("could not allocate a URL parser"));
  if (const CURLUcode code = curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0); code != CURLUE_OK) {
    return tl::unexpected(std::string(curl_url_strerror(code)));
  }
  return {};
}

// Rethrows the stored exception, the one way to learn its type and reach its message.
std::string describe(std::exception_ptr failure) {
  try {
    std::rethrow_exception(std::move(failure));
  } catch (const std::exception& error) {
    return std::string("callback failed: ") + error.what();
  } catch (...) {
    return "callback failed with an unknown exception";
  }
}

// Keeps the first failure; describing it may itself fail when memory is short.
void remember_failure(std::optional<std::string>& slot) noexcept {
  try {
    // current_exception() is null outside a handler, so this must run while a catch block is
    // active.
    if (!slot) slot = describe(std::current_exception());
  } catch (...) {
    slot.reset();
  }
}

}  // namespace

tl::expected<std::unique_ptr<CurlTransfer>, std::string> CurlTransfer::create(TransferSettings settings) {
  if (auto valid = check_url(settings.url); !valid) return tl::unexpected(valid.error());
  auto handle = make_curl_easy();
  if (!handle) return tl::unexpected(handle.error());
  // The object is on the heap before configure() runs because libcurl is given raw pointers to it
  // and to its error buffer. Those addresses have to stay valid for as long as the handle is used.
  auto transfer = std::make_unique<CurlTransfer>(Token{}, std::move(settings), std::move(*handle));
  if (auto configured = transfer->configure(); !configured) return tl::unexpected(configured.error());
  return transfer;
}

CurlTransfer::CurlTransfer(Token, TransferSettings settings, CurlEasy handle)
    : settings_(std::move(settings)), handle_(std::move(handle)) {}

// Each option is set only if the ones before it succeeded, so the result holds the first error.
tl::expected<void, std::string> CurlTransfer::configure() {
  CURL* handle = handle_.get();
  const long timeout_ms = static_cast<long>(settings_.timeout.count());
  // Keeps libcurl from using signals for its time-outs, which is needed in a program with several
  // threads.
  auto result = set_option(handle, CURLOPT_NOSIGNAL, 1L);
  if (result) result = set_option(handle, CURLOPT_URL, settings_.url.c_str());
  if (result) result = set_option(handle, CURLOPT_ERRORBUFFER, error_buffer_);
  // Lets code that holds only the easy handle get back to this object through CURLINFO_PRIVATE.
  if (result) result = set_option(handle, CURLOPT_PRIVATE, static_cast<void*>(this));
  if (result) result = set_option(handle, CURLOPT_TIMEOUT_MS, timeout_ms);
  // libcurl's own 300 s connect limit would otherwise cut a longer whole-request time-out short.
  if (result) result = set_option(handle, CURLOPT_CONNECTTIMEOUT_MS, timeout_ms);
  if (result) result = set_option(handle, CURLOPT_FOLLOWLOCATION, 1L);
  if (result) result = set_option(handle, CURLOPT_MAXREDIRS, settings_.max_redirects);
  if (result) result = set_option(handle, CURLOPT_PROTOCOLS_STR, allowed_protocols);
  if (result) result = set_option(handle, CURLOPT_REDIR_PROTOCOLS_STR, allowed_protocols);
  // The proxy variables of the environment must not reroute the engine's requests.
  if (result) result = set_option(handle, CURLOPT_NOPROXY, "*");
  if (result) result = set_option(handle, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  if (result) result = set_option(handle, CURLOPT_HEADERFUNCTION, &CurlTransfer::on_header_line);
  if (result) result = set_option(handle, CURLOPT_HEADERDATA, static_cast<void*>(this));
  if (result) result = set_option(handle, CURLOPT_WRITEFUNCTION, &CurlTransfer::on_body_data);
  if (result) result = set_option(handle, CURLOPT_WRITEDATA, static_cast<void*>(this));
  return result;
}

std::size_t CurlTransfer::on_header_line(char* data, std::size_t size, std::size_t count, void* user) noexcept {
  auto& transfer = *static_cast<CurlTransfer*>(user);
  const std::size_t length = size * count;
  try {
    if (!transfer.head_.take_line(std::string_view(data, length))) return length;
    const std::uint16_t status = transfer.head_.status();
    if (transfer.settings_.head_only || status < 200 || status > 299) {
      // Stops the transfer before any of the refused response's body is read.
      transfer.stopped_at_head_ = true;
      // A count other than the block's length makes libcurl end the transfer with a write error.
      // The flag set above tells this intended stop from a real failure.
      return 0;
    }
    return length;
  } catch (...) {
    transfer.note_failure();
    return 0;
  }
}

std::size_t CurlTransfer::on_body_data(char* data, std::size_t size, std::size_t count, void* user) noexcept {
  auto& transfer = *static_cast<CurlTransfer*>(user);
  const std::size_t length = size * count;
  try {
    if (!transfer.head_.final_received()) return length;  // the body of a followed redirect is not ours
    // The test comes before the append, so the buffer may overshoot by one block. With a piece
    // size of 262,144 and 262,000 bytes waiting, a block of 16,384 is still taken, giving 278,384;
    // the next one pauses.
    if (transfer.pending_.size() >= transfer.settings_.piece_size) {
      // libcurl keeps this block and offers it again once the transfer is resumed.
      transfer.paused_ = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    // Called after the pause test, so a block that libcurl has to offer again is reported once,
    // when it is accepted.
    if (transfer.settings_.on_body_data) transfer.settings_.on_body_data(length);
    transfer.pending_.append(data, length);
    return length;
  } catch (...) {
    transfer.note_failure();
    return 0;
  }
}

std::string CurlTransfer::take_piece() {
  std::string piece = std::move(pending_);
  // A moved-from string has unspecified contents; the fresh one makes sure that the next piece
  // starts empty. A paused transfer stays paused until resume() is called.
  pending_ = std::string();
  return piece;
}

tl::expected<void, std::string> CurlTransfer::resume() {
  // Cleared before the call because libcurl may run on_body_data inside it, and that may pause
  // again. Clearing it afterwards would wipe out the new pause.
  paused_ = false;
  if (const CURLcode code = curl_easy_pause(handle_.get(), CURLPAUSE_CONT); code != CURLE_OK) {
    return tl::unexpected(error_text(code));
  }
  return {};
}

void CurlTransfer::note_failure() noexcept {
  // Set before the text is made, so the failure is still known when there is no memory to describe
  // it.
  failed_ = true;
  remember_failure(callback_failure_);
}

void CurlTransfer::note_failure(const char* text) noexcept {
  failed_ = true;
  try {
    if (!callback_failure_) callback_failure_.emplace(text);
  } catch (...) {
    callback_failure_.reset();
  }
}

std::string CurlTransfer::error_text(CURLcode code) const {
  // The callback's own text comes first, since libcurl itself knows only that a callback refused
  // the data.
  if (callback_failure_) return *callback_failure_;
  if (failed_) return "callback failed";
  return curl_error_text(code, error_buffer_);
}

}  // namespace corvane::downloader
