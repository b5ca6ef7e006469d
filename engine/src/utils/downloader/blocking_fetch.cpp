/*
 * Performs one HTTP GET with libcurl on the calling thread and returns the body and its content
 * type in memory, or a network error. fetch_blocking checks the URL, configures a handle and ties
 * three callbacks to one Transfer on its stack. While curl_easy_perform runs, on_header_line
 * follows the status lines until it has the final head, on_body_data keeps bytes only from then
 * on, and on_progress ends the transfer once the caller has abandoned it. Afterwards the Transfer
 * is consulted before libcurl's own code, since a refused status reaches libcurl only as a
 * callback that stopped the transfer.
 */
#include "utils/downloader/blocking_fetch.hpp"

#include <cstring>
#include <string_view>

#include <fmt/format.h>

#include "utils/downloader/curl_handles.hpp"
#include "utils/downloader/http_status_text.hpp"

namespace corvane::utils::downloader {

namespace {

// An eleventh redirect within one GET makes libcurl fail the transfer.
constexpr long max_redirects = 10;
// Applied to the first URL and to redirect targets alike, so a redirect cannot lead to another
// scheme such as ftp or file.
constexpr const char* allowed_protocols = "http,https";

// What the callbacks learn while libcurl walks through the responses of one GET: informational
// heads and followed redirects come first, then the final head, then its body.
struct Transfer {
  // Stays 0 when no status code could be read, which on_header_line refuses like any other code
  // outside 200 to 299.
  long status = 0;
  bool has_location = false;
  std::optional<std::string> content_type;
  bool final_head_received = false;
  // Tells a stop made by on_header_line from a real transfer error; libcurl's result code alone
  // does not.
  bool refused_status = false;
  std::vector<std::byte> body;
  // Owned by the caller and must outlive the transfer; null means it cannot be abandoned.
  const std::atomic<bool>* abandoned = nullptr;
};

bool is_header_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// libcurl passes header lines with their line ending, so the blank line that ends a head, "\r\n",
// becomes empty here.
std::string_view trimmed(std::string_view text) {
  while (!text.empty() && is_header_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_header_space(text.back())) text.remove_suffix(1);
  return text;
}

// Header names ignore case. Comparing the sizes first keeps a mere prefix from matching and bounds
// the comparison, as the views are not NUL-terminated.
bool is_named(std::string_view field_name, std::string_view wanted) {
  return field_name.size() == wanted.size() && strncasecmp(field_name.data(), wanted.data(), wanted.size()) == 0;
}

// "HTTP/1.1 404 Not Found" and "HTTP/2 200" carry the code as the second word.
long parse_status_code(std::string_view status_line) {
  // For "HTTP/2 200" the space is at 6 and the digits build up as 2, 20, 200. A missing or
  // non-digit character among the three gives 0.
  const std::size_t space = status_line.find(' ');
  if (space == std::string_view::npos) return 0;
  const std::string_view rest = status_line.substr(space + 1);
  long code = 0;
  for (std::size_t i = 0; i < 3; ++i) {
    if (i >= rest.size() || rest[i] < '0' || rest[i] > '9') return 0;
    code = code * 10 + (rest[i] - '0');
  }
  return code;
}

// The redirects an HTTP client follows; libcurl would also follow a Location on any other 3xx.
bool is_followed_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Called once for each header line, the blank one included. Returning anything but `length` makes
// libcurl abort the transfer.
std::size_t on_header_line(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  if (transfer.final_head_received) return length;  // trailers of a chunked body
  const std::string_view line(data, length);
  if (line.starts_with("HTTP/")) {
    // A status line starts a new head, so what the previous response said is dropped; otherwise a
    // redirect's content type could be reported for the final body.
    transfer.status = parse_status_code(line);
    transfer.has_location = false;
    transfer.content_type.reset();
    return length;
  }
  if (trimmed(line).empty()) {
    // The head is not final if another response follows: after a 100, or after a 302 with a
    // Location. A 302 without one, or a 304, is final and is refused below.
    const bool informational = transfer.status >= 100 && transfer.status < 200;
    if (informational || (is_followed_redirect(transfer.status) && transfer.has_location)) return length;
    transfer.final_head_received = true;
    if (transfer.status < 200 || transfer.status > 299) {
      // Stops the transfer before any of the refused response's body is read.
      transfer.refused_status = true;
      return 0;
    }
    return length;
  }
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return length;
  const std::string_view name = line.substr(0, colon);
  const std::string_view value = trimmed(line.substr(colon + 1));
  if (is_named(name, "Location")) {
    transfer.has_location = !value.empty();
  } else if (is_named(name, "Content-Type") && !transfer.content_type) {
    // The first Content-Type of a head wins; later ones are ignored.
    transfer.content_type.emplace(value);
  }
  return length;
}

// The body arrives in pieces, each appended to the ones before. Skipped bytes are still reported
// as consumed, or libcurl would abort the transfer.
std::size_t on_body_data(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  if (!transfer.final_head_received) return length;  // the body of a redirect is not ours
  const auto* bytes = reinterpret_cast<const std::byte*>(data);
  transfer.body.insert(transfer.body.end(), bytes, bytes + length);
  return length;
}

// A nonzero return makes libcurl abort. Relaxed order is enough, because the flag is only a signal
// and no other data is read on the strength of it.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto& transfer = *static_cast<const Transfer*>(user);
  return transfer.abandoned != nullptr && transfer.abandoned->load(std::memory_order_relaxed) ? 1 : 0;
}

// libcurl accepts a URL without a scheme by guessing http; an HTTP client refuses it.
tl::expected<void, std::string> check_url(const std::string& url) {
  // libcurl takes a C string and would stop at the NUL, thus fetching a shorter URL than the one
  // given.
  if (url.find('\0') != std::string::npos) return tl::unexpected(std::string("URL contains a NUL character"));
  CurlUrl parsed(curl_url());
  if (!parsed) return tl::unexpected(std::string("could not allocate a URL parser"));
  if (const CURLUcode code = curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0); code != CURLUE_OK) {
    return tl::unexpected(std::string(curl_url_strerror(code)));
  }
  return {};
}

// curl_easy_setopt is variadic and converts nothing, so `value` must already have the exact type
// the option expects: 1L and not 1 for a long.
template <class Value>
tl::expected<void, std::string> set_option(CURL* handle, CURLoption option, Value value) {
  if (const CURLcode code = curl_easy_setopt(handle, option, value); code != CURLE_OK) {
    return tl::unexpected(std::string(curl_easy_strerror(code)));
  }
  return {};
}

// libcurl copies the URL but keeps the pointers to `transfer` and `error_buffer`, so both must
// outlive the transfer. The first option that fails skips the rest and its error is returned.
tl::expected<void, std::string> set_transfer_options(CURL* handle, const std::string& url, Transfer& transfer,
                                                     char* error_buffer) {
  auto result = set_option(handle, CURLOPT_ERRORBUFFER, error_buffer);
  if (result) result = set_option(handle, CURLOPT_URL, url.c_str());
  if (result) result = set_option(handle, CURLOPT_HEADERFUNCTION, &on_header_line);
  if (result) result = set_option(handle, CURLOPT_HEADERDATA, static_cast<void*>(&transfer));
  if (result) result = set_option(handle, CURLOPT_WRITEFUNCTION, &on_body_data);
  if (result) result = set_option(handle, CURLOPT_WRITEDATA, static_cast<void*>(&transfer));
  if (result) result = set_option(handle, CURLOPT_XFERINFOFUNCTION, &on_progress);
  if (result) result = set_option(handle, CURLOPT_XFERINFODATA, static_cast<void*>(&transfer));
  // Progress reports are off by default; without this on_progress would never run and an abandoned
  // transfer would go on.
  if (result) result = set_option(handle, CURLOPT_NOPROGRESS, 0L);
  return result;
}

CorvaneError download_failure(const std::string& url, std::string_view reason) {
  return CorvaneError::network(fmt::format("Failed to download from '{}': {}", url, reason));
}

}  // namespace

// `timeout` covers the whole request, redirects included. libcurl reads 0 as no limit for the
// request and as its default for connecting.
tl::expected<void, std::string> apply_client_settings(CURL* handle, std::chrono::milliseconds timeout) {
  const long timeout_ms = static_cast<long>(timeout.count());
  // Keeps libcurl from using signals for its time-outs, which does not work well in a process with
  // several threads.
  auto result = set_option(handle, CURLOPT_NOSIGNAL, 1L);
  if (result) result = set_option(handle, CURLOPT_TIMEOUT_MS, timeout_ms);
  // libcurl's own 300 s connect limit would otherwise cut a longer whole-request time-out short.
  if (result) result = set_option(handle, CURLOPT_CONNECTTIMEOUT_MS, timeout_ms);
  if (result) result = set_option(handle, CURLOPT_FOLLOWLOCATION, 1L);
  if (result) result = set_option(handle, CURLOPT_MAXREDIRS, max_redirects);
  if (result) result = set_option(handle, CURLOPT_PROTOCOLS_STR, allowed_protocols);
  if (result) result = set_option(handle, CURLOPT_REDIR_PROTOCOLS_STR, allowed_protocols);
  // A proxy's CONNECT answer must not be taken for the server's head.
  if (result) result = set_option(handle, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  return result;
}

Result<FetchedResponse> fetch_blocking(const std::string& url, std::chrono::milliseconds timeout,
                                       const std::atomic<bool>* abandoned) {
  if (auto valid = check_url(url); !valid) return fail(download_failure(url, valid.error()));
  auto handle = make_curl_easy();
  if (!handle) return fail(download_failure(url, handle.error()));

  Transfer transfer;
  transfer.abandoned = abandoned;
  // Starts out empty, so that it holds no stray text when libcurl reports an error without
  // details.
  char error_buffer[CURL_ERROR_SIZE] = {};
  auto configured = apply_client_settings(handle->get(), timeout);
  if (configured) configured = set_transfer_options(handle->get(), url, transfer, error_buffer);
  if (!configured) return fail(download_failure(url, configured.error()));

  const CURLcode code = curl_easy_perform(handle->get());
  // Must precede the check of `code`: stopping in on_header_line also yields an error code, and
  // the message would then lose the HTTP status.
  if (transfer.refused_status) {
    return fail(CorvaneError::network(fmt::format("HTTP {} from '{}'", http_status_text(transfer.status), url)));
  }
  if (code != CURLE_OK) {
    const std::string reason = curl_error_text(code, error_buffer);
    // With the final head in, the server had already answered with a 2xx status, so the failure
    // concerns the reading of the body.
    if (transfer.final_head_received) {
      return fail(CorvaneError::network(fmt::format("Failed to read response from '{}': {}", url, reason)));
    }
    return fail(download_failure(url, reason));
  }
  if (!transfer.final_head_received) return fail(download_failure(url, "no response head received"));
  return FetchedResponse{std::move(transfer.body), std::move(transfer.content_type)};
}

}  // namespace corvane::utils::downloader
