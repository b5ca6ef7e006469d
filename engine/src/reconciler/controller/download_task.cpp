#include "reconciler/controller/download_task.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "error/result.hpp"
#include "log/log.hpp"
#include "reconciler/controller/archive_file_name.hpp"
#include "utils/archive/extract_archive.hpp"
#include "utils/downloader/downloader.hpp"
#include "utils/path_text.hpp"
#include "utils/runtime/run_blocking.hpp"
#include "utils/unique_fd.hpp"
#include "utils/uuid.hpp"

namespace corvane::reconciler::controller {

namespace {

constexpr std::string_view kTarget = "corvane::reconciler::controller";

namespace fs = std::filesystem;

// Writes the body beside the archive and renames it into place; on failure removes the temporary file.
Result<void> write_archive(const fs::path& archive, const std::vector<std::byte>& body) {
  const fs::path temporary = archive.parent_path() / fmt::format(".{}.{}.part", archive.filename().string(),
                                                                  utils::random_uuid_v4());
  auto fail_with = [&](int error) -> Result<void> {
    ::unlink(temporary.c_str());
    return fail(CorvaneError::io(error));
  };
  utils::UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644));
  if (!fd) return fail(CorvaneError::io(errno));
  const auto* data = reinterpret_cast<const char*>(body.data());
  std::size_t written = 0;
  while (written < body.size()) {
    const ssize_t n = ::write(fd.get(), data + written, body.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail_with(errno);
    }
    if (n == 0) return fail_with(EIO);
    written += static_cast<std::size_t>(n);
  }
  if (::fsync(fd.get()) != 0) return fail_with(errno);
  fd.reset();
  if (::rename(temporary.c_str(), archive.c_str()) != 0) return fail_with(errno);
  return {};
}

boost::asio::awaitable<Result<void>> fetch_archive(const DownloadJob& job, const fs::path& archive,
                                                   utils::runtime::BlockingPool& pool) {
  auto downloader = utils::downloader::Downloader::with_timeout(pool, job.timeout);
  if (!downloader) co_return fail(std::move(downloader.error()));
  auto body = co_await downloader->download_bytes(job.source);
  if (!body) co_return fail(std::move(body.error()));
  // Named before the co_await: g++ 12 destroys captures of a lambda temporary there twice.
  auto write = [&archive, bytes = std::move(*body)] { return write_archive(archive, bytes); };
  co_return co_await utils::runtime::run_blocking(pool, std::move(write));
}

}  // namespace

boost::asio::awaitable<void> run_download_task(DownloadJob job, std::shared_ptr<DownloadMap> downloads,
                                               utils::runtime::BlockingPool& pool) {
  const fs::path archive = job.hash_dir / archive_file_name(job.source);
  const std::string& name = job.service_name;

  std::error_code ec;
  if (!fs::exists(fs::symlink_status(archive, ec))) {
    auto fetched = co_await fetch_archive(job, archive, pool);
    if (!fetched) {
      // A fetch error shows in full; a write error as the system's own text alone.
      const CorvaneError& error = fetched.error();
      const std::string text = error.kind() == ErrorKind::Io ? error.message() : error.to_string();
      log::warn(kTarget, fmt::format("Download failed for service '{}': {}", name, text));
      DownloadResult failed = DownloadFailed{text};
      co_await downloads->set(name, std::move(failed));
      co_return;
    }
    log::info(kTarget, fmt::format("Downloaded archive for service '{}' to: {}", name, utils::path_text(archive)));
  }

  log::info(kTarget, fmt::format("Extracting archive for service '{}'", name));
  auto unpack = [&archive, &job] { return utils::archive::extract_archive(archive, job.extracted); };
  auto extracted = co_await utils::runtime::run_blocking(pool, std::move(unpack));
  if (!extracted) {
    const std::string text = extracted.error().message();
    log::warn(kTarget, fmt::format("Extraction failed for service '{}': {}", name, text));
    fs::remove(archive, ec);
    DownloadResult failed = DownloadFailed{text};
    co_await downloads->set(name, std::move(failed));
    co_return;
  }
  log::info(kTarget, fmt::format("Service '{}' download and extraction complete: {}", name,
                                 utils::path_text(job.extracted)));
  // Results are named before co_await: g++ 12 destroys aggregate temporaries there twice.
  DownloadResult completed = DownloadCompleted{job.extracted};
  co_await downloads->set(name, std::move(completed));
}

}  // namespace corvane::reconciler::controller
