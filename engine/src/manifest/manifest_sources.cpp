// Loading a manifest from a URL or a file. Both sources are bounded: a FIFO, a device or an endless
// body would otherwise hang the intake or exhaust the engine's memory.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "base/posix_io.hpp"
#include "error/error_context.hpp"
#include "log/log.hpp"
#include "manifest/manifest.hpp"
#include "base/compact_duration.hpp"
#include "downloader/downloader.hpp"
#include "runtime/run_blocking.hpp"
#include "base/unique_fd.hpp"
#include "base/utf8.hpp"

namespace corvane::manifest {

namespace {

constexpr std::string_view log_target = "corvane::manifest::manifest";

CorvaneError file_failure(const std::string& path, std::string_view cause) {
  return CorvaneError::file_system(path, fmt::format("Failed to read manifest file: {}", cause));
}

// The whole file as UTF-8 text. Opened without blocking so that a FIFO with no writer cannot hold
// the read up; only a regular file is read, and at most one byte past the limit.
Result<std::string> read_manifest_file(const std::string& path) {
  base::UniqueFd file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!file) return fail(file_failure(path, base::os_error_text(errno)));
  struct stat status {};
  if (::fstat(file.get(), &status) != 0) return fail(file_failure(path, base::os_error_text(errno)));
  if (!S_ISREG(status.st_mode)) return fail(file_failure(path, "not a regular file"));

  std::string text;
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(file_failure(path, base::os_error_text(errno)));
    }
    if (got == 0) break;
    if (static_cast<std::size_t>(got) > Manifest::max_source_bytes - text.size()) {
      return fail(file_failure(path, fmt::format("file exceeds {} bytes", Manifest::max_source_bytes)));
    }
    text.append(buffer, static_cast<std::size_t>(got));
  }
  if (!base::is_valid_utf8(text)) return fail(file_failure(path, "stream did not contain valid UTF-8"));
  return text;
}

}  // namespace

boost::asio::awaitable<Result<Manifest>> Manifest::from_url_with_timeout(
    std::string url, std::chrono::nanoseconds timeout, std::shared_ptr<downloader::HttpClient> client) {
  log::info(log_target, fmt::format("Loading manifest from URL: {} (timeout: {})", url, base::compact_duration(timeout)));
  const std::string_view text(url);
  if (!text.starts_with("http://") && !text.starts_with("https://")) {
    co_return fail(CorvaneError::config("URL must start with http:// or https://"));
  }
  Result<downloader::Downloader> downloader = downloader::Downloader::with_timeout(std::move(client), timeout);
  if (!downloader) co_return fail(std::move(downloader.error()));
  Result<std::string> body = co_await downloader->download_text(url, max_source_bytes);
  if (!body) co_return fail(std::move(body.error()));
  Result<Manifest> manifest = from_string(*body);
  if (!manifest) co_return manifest;
  manifest->source = std::move(url);
  co_return manifest;
}

boost::asio::awaitable<Result<Manifest>> Manifest::from_file(std::string path, runtime::BlockingPool& pool) {
  log::info(log_target, fmt::format("Loading manifest from file: {}", path));
  auto read = [path] { return read_manifest_file(path); };
  Result<std::string> text = co_await runtime::run_blocking(pool, std::move(read));
  if (!text) co_return fail(std::move(text.error()));
  Result<Manifest> manifest = from_string(*text);
  if (!manifest) co_return manifest;
  manifest->source = std::move(path);
  co_return manifest;
}

}  // namespace corvane::manifest
