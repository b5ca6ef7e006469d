/*
 * Sets up the controller's shared state and brings a service's files into the cache.
 * download_and_extract() does not wait for a download: it starts a background task and returns an
 * error, and a later call finds the extracted folder or the outcome in the download map. That map
 * is shared with the tasks and keeps two calls from fetching the same service at once. The wake
 * hook reaches downloads, operation slots and child exits alike.
 */
#include "reconciler/controller/service_controller.hpp"

#include <algorithm>

#include <system_error>

#include <fmt/format.h>

#include "base/posix_io.hpp"
#include "log/log.hpp"
#include "reconciler/controller/controller_log.hpp"
#include "reconciler/controller/download_task.hpp"
#include "reconciler/store/record_key.hpp"
#include "base/path_text.hpp"
#include "runtime/spawn.hpp"

namespace corvane::reconciler::controller {

namespace {

namespace fs = std::filesystem;

// What the download map says the call should do next.
enum class Next { StartDownload, InProgress, UseRecorded };

}  // namespace

fs::path default_log_relay_path() {
  std::error_code ec;
  const fs::path executable = fs::read_symlink("/proc/self/exe", ec);
  // Without a readable link the bare file name is returned, with no folder; otherwise an engine in
  // /opt/bin gives /opt/bin/corvane-log-relay.
  if (ec) return "corvane-log-relay";
  return executable.parent_path() / "corvane-log-relay";
}

// Members are initialised in the order of their declaration, not of this list: operation_slots_
// reads runtime_.executor, so runtime_ must stay declared before it. The permits are raised to at
// least 1, as with 0 no download could ever get its turn.
ServiceController::ServiceController(std::shared_ptr<InstanceStore> store, fs::path data_dir, fs::path cache_dir,
                                     ControllerRuntime runtime)
    : data_dir_(std::move(data_dir)),
      cache_dir_(std::move(cache_dir)),
      store_(std::move(store)),
      static_servers_(std::make_shared<StaticServers>()),
      downloads_(std::make_shared<DownloadMap>()),
      download_permits_(
          std::make_shared<runtime::AsyncSemaphore>(std::max<std::size_t>(runtime.max_parallel_downloads, 1))),
      runtime_(std::move(runtime)),
      operation_slots_(std::make_unique<OperationSlots>(runtime_.executor)) {
  if (!runtime_.http_client) {
    // Without a client every download fails with the reason, which the next call retries.
    if (auto client = downloader::HttpClient::create(runtime_.executor)) runtime_.http_client = std::move(*client);
  }
}

void ServiceController::set_wake_hook(std::function<void()> hook) {
  // A download job is given wake_ when it is built, so the hook has to be set before the first
  // download that should use it.
  wake_ = hook;
  operation_slots_->set_free_hook(hook);
  child_exits_->set_exit_hook(std::move(hook));
}

boost::asio::awaitable<bool> ServiceController::is_downloading(std::string service_name) {
  co_return co_await downloads_->is_in_progress(std::move(service_name));
}

boost::asio::awaitable<void> ServiceController::set_download_result(std::string service_name, DownloadResult result) {
  co_await downloads_->set(std::move(service_name), std::move(result));
}

boost::asio::awaitable<void> ServiceController::clear_download_result(std::string service_name) {
  co_await downloads_->clear(std::move(service_name));
}

boost::asio::awaitable<std::optional<DownloadResult>> ServiceController::download_result(std::string service_name) {
  co_return co_await downloads_->get(std::move(service_name));
}

fs::path ServiceController::hash_dir(const manifest::Service& service) const {
  // The source hash is part of the path, so a changed hash leads to a new folder and an earlier
  // extraction is not taken for the new one.
  return cache_dir_ / "services" / service.name / service.calculate_source_hash();
}

// Success means the extracted folder is there or was recorded as complete. "Download in progress"
// and "Download started in background" come back as errors although nothing has failed: the caller
// has to ask again later.
boost::asio::awaitable<Result<fs::path>> ServiceController::download_and_extract(const manifest::Service& service) {
  const std::string& name = service.name;
  // The name becomes one folder below the cache; anything else could point outside it.
  if (!is_valid_record_key(name)) {
    co_return fail(CorvaneError::service(name, "Service name is not a single path component"));
  }
  const std::string hash = service.calculate_source_hash();
  const fs::path hash_folder = hash_dir(service);
  const fs::path extracted = hash_folder / "extracted";

  std::error_code ec;
  // The folder on disk outranks the map, whose entry is then dropped as no longer needed. If the
  // status cannot be read, exists() is false and the call goes on to the map.
  if (fs::exists(fs::status(extracted, ec))) {
    log::debug(log_target, "Service '{}' already extracted at: {} (source hash: {})", name, base::path_text(extracted),
               hash);
    co_await downloads_->clear(name);
    co_return extracted;
  }

  // One hold of the write lock, so of two concurrent calls exactly one starts the task.
  const Next next = co_await downloads_->update(name, [&](std::optional<DownloadResult>& entry) {
    if (entry) {
      if (std::holds_alternative<DownloadInProgress>(*entry)) {
        log::debug(log_target, "Service '{}' download already in progress, waiting", name);
        return Next::InProgress;
      }
      if (const auto* completed = std::get_if<DownloadCompleted>(&*entry)) {
        // A result for an earlier source names another folder; it must not stand for this one.
        if (completed->extracted == extracted) {
          log::debug(log_target, "Service '{}' download completed earlier, returning path: {}", name,
                     base::path_text(completed->extracted));
          // The outcome is used once: with the entry gone, a later call that finds no folder on
          // disk starts a new download.
          entry.reset();
          return Next::UseRecorded;
        }
      } else if (const auto* failed = std::get_if<DownloadFailed>(&*entry)) {
        log::debug(log_target, "Service '{}' download failed earlier: {}, retrying", name, failed->error);
      }
    }
    // Reached with no entry, a failed one, or a completed one for another folder. The mark is set
    // before the lock is given up, so the next caller sees InProgress.
    entry = DownloadInProgress{};
    return Next::StartDownload;
  });
  if (next == Next::InProgress) co_return fail(CorvaneError::service(name, "Download in progress"));
  if (next == Next::UseRecorded) co_return extracted;

  // From here this call answers for the InProgress entry: it must hand it to the task or replace
  // it, or later calls would be told to wait for a download that does not exist.
  fs::create_directories(hash_folder, ec);
  if (ec) {
    const std::string text = base::os_error_text(ec);
    DownloadResult failed = DownloadFailed{text};  // named: see download_task.cpp
    // Recording the failure takes the place of InProgress, so the next call tries again.
    co_await downloads_->set(name, std::move(failed));
    co_return fail(CorvaneError::file_system(hash_folder, fmt::format("Failed to create cache directory: {}", text)));
  }

  log::info(log_target, fmt::format("Downloading service '{}' from: {}", name, service.source));
  DownloadJob job{name, service.source, hash_folder, extracted, runtime_.download_timeout, wake_};
  // Nobody awaits the task: its outcome reaches callers through the download map.
  runtime::spawn(
      runtime_.executor,
      run_download_task(std::move(job), downloads_, download_permits_, runtime_.blocking_pool, runtime_.http_client),
      fmt::format("download {}", name));
  co_return fail(CorvaneError::service(name, "Download started in background"));
}

}  // namespace corvane::reconciler::controller
