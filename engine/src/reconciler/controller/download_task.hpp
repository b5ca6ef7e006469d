#pragma once
// The background task that fetches one service archive into its hash folder and unpacks it.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "reconciler/controller/download_map.hpp"
#include "downloader/http_client.hpp"
#include "runtime/async_semaphore.hpp"
#include "runtime/blocking_pool.hpp"

namespace corvane::reconciler::controller {

struct DownloadJob {
  std::string service_name;
  std::string source;
  std::filesystem::path hash_dir;
  std::filesystem::path extracted;
  std::chrono::nanoseconds timeout;
  // Called once the content is unpacked and the map says so; not after a failure.
  std::function<void()> on_completed;
};

// Records Completed or Failed for the service when it ends, whatever goes wrong inside. The archive
// streams through `client` into a temporary file (written on `pool`, never held whole in memory)
// that is renamed into place, and the content is unpacked beside `extracted` and renamed to it, so
// a failure leaves neither a truncated archive nor a partial `extracted`; after a failed unpacking
// the archive is removed too, so the next attempt fetches it again. The fetch alone waits for one of
// `fetch_permits`; an archive already in the cache is unpacked without one.
boost::asio::awaitable<void> run_download_task(DownloadJob job, std::shared_ptr<DownloadMap> downloads,
                                               std::shared_ptr<runtime::AsyncSemaphore> fetch_permits,
                                               runtime::BlockingPool& pool,
                                               std::shared_ptr<downloader::HttpClient> client);

}  // namespace corvane::reconciler::controller
