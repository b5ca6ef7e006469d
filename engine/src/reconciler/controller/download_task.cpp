/*
 * Turns a download job into an outcome in the map: run_download_task awaits download_and_unpack,
 * converts an unexpected exception into a failure and records the result. Inside, fetch_archive
 * runs just when the archive is not cached yet and streams the body through append_on_pool into a
 * PartialArchive, whose open, append and move_to must happen in that order. Those three steps and
 * the unpacking run on the pool, and the partial file is deleted when its last owner goes without
 * a completed rename.
 */
#include "reconciler/controller/download_task.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <exception>
#include <system_error>

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>
#include <fmt/format.h>

#include "base/posix_io.hpp"
#include "error/result.hpp"
#include "log/log.hpp"
#include "reconciler/controller/archive_file_name.hpp"
#include "reconciler/controller/controller_log.hpp"
#include "archive/extract_archive.hpp"
#include "archive/orphaned_staging.hpp"
#include "archive/staging_registry.hpp"
#include "archive/temporary_name.hpp"
#include "downloader/downloader.hpp"
#include "base/path_text.hpp"
#include "runtime/run_blocking.hpp"
#include "base/unique_fd.hpp"
#include "base/uuid.hpp"

namespace corvane::reconciler::controller {

namespace {

namespace fs = std::filesystem;
using runtime::BlockingPool;
using runtime::run_blocking;

Result<void> write_all(int fd, const std::string& bytes) {
  if (const std::error_code error = base::write_all(fd, bytes)) return fail(CorvaneError::io(error));
  return {};
}

// The archive's file while it arrives: beside the archive, removed unless it was renamed into place.
// Shared with the writes on the pool, which may still run when an abandoned task has gone.
class PartialArchive {
 public:
  // The temporary name carries a random UUID, so two attempts at one archive do not collide. It
  // lies in the archive's own folder, so the later rename stays within one directory.
  explicit PartialArchive(const fs::path& archive)
      : path_(archive.parent_path() /
              archive::bounded_temporary_name(
                  ".", archive.filename().string(),
                  fmt::format(".{}{}", base::random_uuid_v4(), archive::partial_archive_suffix))) {}
  PartialArchive(const PartialArchive&) = delete;
  PartialArchive& operator=(const PartialArchive&) = delete;
  ~PartialArchive() {
    if (!kept_) ::unlink(path_.c_str());
  }

  Result<void> open() {
    // Known as this process's own before it exists: the sweep for a killed engine's partial
    // archives must not take it.
    struct stat folder {};
    if (::stat(path_.parent_path().c_str(), &folder) != 0) return fail(CorvaneError::io(errno));
    // The key names the folder by device and inode instead of by text, so two spellings of the
    // same path give the same key.
    registration_ = archive::StagingRegistration(
        archive::StagingKey{folder.st_dev, folder.st_ino, path_.filename().string()});
    // O_EXCL makes the open fail when the name already exists, even as a symbolic link, so the
    // pieces cannot land in a file made by someone else.
    fd_ = base::UniqueFd(::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644));
    if (!fd_) return fail(CorvaneError::io(errno));
    return {};
  }

  Result<void> append(const std::string& piece) { return write_all(fd_.get(), piece); }

  Result<void> move_to(const fs::path& archive) {
    // The bytes must reach the disk before the final name does. Otherwise a crash could leave a
    // truncated file under that name, and download_and_unpack, which checks just that the name
    // exists, would take it for a finished download.
    if (::fsync(fd_.get()) != 0) return fail(CorvaneError::io(errno));
    fd_.reset();
    if (::rename(path_.c_str(), archive.c_str()) != 0) return fail(CorvaneError::io(errno));
    // Set after the rename succeeded: a failed sync or rename leaves it false, so the destructor
    // still unlinks the temporary file.
    kept_ = true;
    return {};
  }

 private:
  fs::path path_;
  archive::StagingRegistration registration_;
  base::UniqueFd fd_;
  bool kept_ = false;
};

boost::asio::awaitable<Result<void>> append_on_pool(BlockingPool& pool, std::shared_ptr<PartialArchive> partial,
                                                   std::string piece) {
  // The closure owns the piece and a share of the file, so a write already running on the pool
  // keeps both alive if this coroutine is destroyed.
  auto append = [partial = std::move(partial), piece = std::move(piece)] { return partial->append(piece); };
  co_return co_await run_blocking(pool, std::move(append));
}

boost::asio::awaitable<Result<void>> fetch_archive(const DownloadJob& job, const fs::path& archive, BlockingPool& pool,
                                                   std::shared_ptr<downloader::HttpClient> client) {
  auto downloader = downloader::Downloader::with_timeout(std::move(client), job.timeout);
  if (!downloader) co_return fail(std::move(downloader.error()));
  auto partial = std::make_shared<PartialArchive>(archive);
  // Named before the co_await: g++ 12 destroys captures of a lambda temporary there twice.
  auto open = [partial] { return partial->open(); };
  if (Result<void> opened = co_await run_blocking(pool, std::move(open)); !opened) co_return opened;
  downloader::BodyConsumer write = [&pool, partial](std::string piece) {
    return append_on_pool(pool, partial, std::move(piece));
  };
  // Returning early drops this function's share of the partial file; once the consumer's share is
  // gone too, the destructor unlinks it.
  if (Result<void> fetched = co_await downloader->download_into(job.source, std::move(write)); !fetched) {
    co_return fetched;
  }
  auto keep = [partial, &archive] { return partial->move_to(archive); };
  co_return co_await run_blocking(pool, std::move(keep));
}

// Everything but the recording of the outcome, which the caller does.
boost::asio::awaitable<DownloadResult> download_and_unpack(const DownloadJob& job,
                                                           runtime::AsyncSemaphore& permits, BlockingPool& pool,
                                                           std::shared_ptr<downloader::HttpClient> client) {
  const fs::path archive = job.hash_dir / archive_file_name(job.source);
  const std::string& name = job.service_name;

  std::error_code ec;
  // The link itself is examined, not its target, so a dangling link counts as present. If the
  // status cannot be read, the archive counts as missing and is fetched.
  if (!fs::exists(fs::symlink_status(archive, ec))) {
    Result<void> fetched;
    {
      // The inner block ends the permit's life before the unpacking starts, so a long extraction
      // does not keep another service from fetching.
      auto permit = co_await permits.acquire();
      fetched = co_await fetch_archive(job, archive, pool, std::move(client));
    }
    if (!fetched) {
      // A fetch error shows in full; a write error as the system's own text alone.
      const CorvaneError& error = fetched.error();
      const std::string text = error.kind() == ErrorKind::Io ? error.message() : error.to_string();
      log::warn(log_target, fmt::format("Download failed for service '{}': {}", name, text));
      co_return DownloadFailed{text};
    }
    log::info(log_target, fmt::format("Downloaded archive for service '{}' to: {}", name, base::path_text(archive)));
  }

  log::info(log_target, fmt::format("Extracting archive for service '{}'", name));
  auto unpack = [&archive, &job] { return archive::extract_archive(archive, job.extracted); };
  auto extracted = co_await run_blocking(pool, std::move(unpack));
  if (!extracted) {
    const std::string text = extracted.error().message();
    log::warn(log_target, fmt::format("Extraction failed for service '{}': {}", name, text));
    fs::remove(archive, ec);
    co_return DownloadFailed{text};
  }
  log::info(log_target,
            fmt::format("Service '{}' download and extraction complete: {}", name, base::path_text(job.extracted)));
  co_return DownloadCompleted{job.extracted};
}

// An exception_ptr can be inspected only by rethrowing it. Just Asio's operation_aborted counts as
// cancellation; other codes and exception types are ordinary failures.
bool is_cancellation(std::exception_ptr failure) {
  try {
    std::rethrow_exception(std::move(failure));
  } catch (const boost::system::system_error& error) {
    return error.code() == boost::asio::error::operation_aborted;
  } catch (...) {
    return false;
  }
}

}  // namespace

boost::asio::awaitable<void> run_download_task(DownloadJob job, std::shared_ptr<DownloadMap> downloads,
                                               std::shared_ptr<runtime::AsyncSemaphore> fetch_permits,
                                               BlockingPool& pool,
                                               std::shared_ptr<downloader::HttpClient> client) {
  // Both live outside the try because co_await is not allowed in a catch handler: the handler
  // merely stores the exception, and the write to the map happens after it.
  std::optional<DownloadResult> outcome;
  std::exception_ptr thrown;
  try {
    outcome.emplace(co_await download_and_unpack(job, *fetch_permits, pool, std::move(client)));
  } catch (...) {
    thrown = std::current_exception();
  }
  if (thrown) {
    // The engine is stopping under the task; nobody will read the map.
    if (is_cancellation(thrown)) std::rethrow_exception(thrown);
    // Left InProgress, the service would wait for this download for ever.
    const std::string text = "background task failed";
    log::warn(log_target, fmt::format("Download failed for service '{}': {}", job.service_name, text));
    outcome.emplace(DownloadFailed{text});
  }
  // Read before the next line moves the outcome away. The map is written before on_completed runs,
  // so whoever the callback wakes already finds the new state there.
  const bool completed = std::holds_alternative<DownloadCompleted>(*outcome);
  co_await downloads->set(job.service_name, std::move(*outcome));
  // Only a success is news: a failure waking the loop would retry at once, again and again.
  if (completed && job.on_completed) job.on_completed();
}

}  // namespace corvane::reconciler::controller
