/*
 * Downloads a URL with libcurl, either into a string or into a newly created file. Both entry
 * points fill a Sink with the limit and the destination and hand it to perform, which sets up the
 * request and judges its outcome. libcurl passes each piece of the body to take_body, which
 * enforces the size limit, stores the piece and reports it. When take_body stops a transfer, it
 * leaves the reason in the Sink for perform to return.
 */
#include "updater/package_download.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <curl/curl.h>
#include <fmt/format.h>

#include "base/posix_io.hpp"
#include "downloader/curl_handles.hpp"
#include "base/unique_fd.hpp"

namespace app_lib::updater {

namespace {

using Failure = tl::unexpected<std::string>;

// Lives on the caller's stack for one transfer and owns nothing: handle, string, descriptor and
// callback must outlast perform.
struct Sink {
  CURL* handle = nullptr;
  std::uint64_t max_bytes = 0;
  std::uint64_t received = 0;
  std::string* text = nullptr;  // either text...
  int fd = -1;                  // ...or a file
  const ChunkCallback* on_chunk = nullptr;
  std::optional<std::string> refusal;
};

// Exceptions must not pass through libcurl's C code, hence the noexcept and the catch-all.
// Returning a count other than the length received makes libcurl abort the transfer.
std::size_t take_body(char* data, std::size_t size, std::size_t count, void* user) noexcept {
  auto* sink = static_cast<Sink*>(user);
  const std::size_t length = size * count;
  try {
    curl_off_t announced = -1;
    ::curl_easy_getinfo(sink->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    // A length of -1 means that the server announced none. With a limit of 100, an announced 150
    // is refused at the first piece, before anything is stored.
    if (announced >= 0 && static_cast<std::uint64_t>(announced) > sink->max_bytes) {
      sink->refusal = fmt::format("the download announces {} bytes, more than the limit of {}", announced, sink->max_bytes);
      return 0;
    }
    sink->received += length;
    // Covers bodies without an announced length: with a limit of 100, pieces of 90 and 20 bytes
    // make 110, and the second is refused unwritten.
    if (sink->received > sink->max_bytes) {
      sink->refusal = fmt::format("the download grew past the limit of {} bytes", sink->max_bytes);
      return 0;
    }
    if (sink->text != nullptr) {
      sink->text->append(data, length);
    } else {
      if (const std::error_code error = corvane::base::write_all(sink->fd, std::string_view(data, length))) {
        sink->refusal = fmt::format("cannot write the download: {}", error.message());
        return 0;
      }
    }
    if (sink->on_chunk != nullptr && *sink->on_chunk) {
      (*sink->on_chunk)(length, announced >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(announced))
                                               : std::nullopt);
    }
    return length;
  } catch (...) {
    sink->refusal = "the download's receiver failed";
    return 0;
  }
}

tl::expected<long, std::string> perform(const std::string& url, const TransferLimits& limits, Sink& sink) {
  auto handle = corvane::downloader::make_curl_easy();
  if (!handle) return Failure("cannot create an HTTP request");
  CURL* h = handle->get();
  sink.handle = h;
  char error_buffer[CURL_ERROR_SIZE] = {};
  ::curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  ::curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  ::curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  ::curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  ::curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  ::curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  ::curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L);
  ::curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
  ::curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, static_cast<long>(limits.connect_timeout.count()));
  ::curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  ::curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.stall_timeout.count()));
  // Without a total timeout a long download may go on as long as data flows; the low-speed
  // settings above still end one that stalls.
  if (limits.total_timeout.count() > 0) ::curl_easy_setopt(h, CURLOPT_TIMEOUT, static_cast<long>(limits.total_timeout.count()));
  ::curl_easy_setopt(h, CURLOPT_USERAGENT, "corvane-updater");
  ::curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, take_body);
  ::curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  const CURLcode code = ::curl_easy_perform(h);
  // Looked at first, because libcurl itself would report a refused piece only as a general write
  // error.
  if (sink.refusal) return Failure(*sink.refusal);
  if (code == CURLE_PARTIAL_FILE) return Failure("the download ended before its announced length");
  if (code != CURLE_OK) return Failure(corvane::downloader::curl_error_text(code, error_buffer));
  long status = 0;
  ::curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  // FAILONERROR already turns answers from 400 up into errors; this also rejects others outside
  // 2xx, such as 304.
  if (status < 200 || status > 299) return Failure(fmt::format("the server answered {}", status));
  return status;
}

}  // namespace

tl::expected<std::optional<std::string>, std::string> fetch_text(const std::string& url, const TransferLimits& limits) {
  std::string text;
  Sink sink;
  sink.max_bytes = limits.max_bytes;
  sink.text = &text;
  auto status = perform(url, limits, sink);
  if (!status) return Failure(status.error());
  // 204 means that the server has no content to give, which callers can thus tell from an empty
  // body.
  if (*status == 204) return std::nullopt;
  return text;
}

tl::expected<void, std::string> download_file(const std::string& url, const std::filesystem::path& target,
                                              const TransferLimits& limits, const ChunkCallback& on_chunk) {
  // O_EXCL makes the call fail if the name already exists, even as a symbolic link, so no existing
  // file is overwritten. Mode 0600 keeps the file to its owner.
  corvane::base::UniqueFd fd(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!fd) return Failure(fmt::format("cannot create {}: {}", target.string(), std::strerror(errno)));
  Sink sink;
  sink.max_bytes = limits.max_bytes;
  sink.fd = fd.get();
  sink.on_chunk = &on_chunk;
  auto status = perform(url, limits, sink);
  // The target stays on disk with whatever had been written; removing it is left to the caller.
  if (!status) return Failure(status.error());
  // Write errors can surface only when data reaches the disk, so success is reported after the
  // sync.
  if (::fsync(fd.get()) != 0) return Failure(fmt::format("cannot write the download: {}", std::strerror(errno)));
  return {};
}

}  // namespace app_lib::updater
