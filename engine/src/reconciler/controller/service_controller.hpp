#pragma once
// The one object that starts and stops single services, shared by the reconcile loop, the
// orchestrator and the API. Holds the download state of every service and the running static
// servers; every operation may run concurrently with any other.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "error/result.hpp"
#include "manifest/service.hpp"
#include "reconciler/controller/download_map.hpp"
#include "reconciler/controller/launched_child.hpp"
#include "reconciler/controller/operation_slots.hpp"
#include "reconciler/controller/static_server_entry.hpp"
#include "reconciler/store/instance_store.hpp"
#include "reconciler/types/process_info.hpp"
#include "reconciler/types/service_instance.hpp"
#include "reconciler/types/static_info.hpp"
#include "utils/clock.hpp"
#include "utils/runtime/async_rw_lock.hpp"
#include "utils/runtime/blocking_pool.hpp"

namespace corvane::reconciler::controller {

// `corvane-log-relay` in the folder of the running executable.
std::filesystem::path default_log_relay_path();

// Where the controller runs its background work.
struct ControllerRuntime {
  boost::asio::any_io_executor executor;
  utils::runtime::BlockingPool& blocking_pool;
  // Whole-request limit of one archive download.
  std::chrono::nanoseconds download_timeout = std::chrono::seconds(300);
  // The program that carries a child's output into its log files; by default the one beside the
  // running executable.
  std::filesystem::path log_relay = default_log_relay_path();
  const utils::Clock* clock = &utils::system_clock();
};

struct StaticServers {
  utils::runtime::AsyncRwLock lock;
  std::map<std::string, StaticServerEntry> entries;
};

class ServiceController {
 public:
  static constexpr std::uint64_t log_max_bytes = 10 * 1024 * 1024;
  static constexpr std::uint64_t log_max_files = 5;

  ServiceController(std::shared_ptr<InstanceStore> store, std::filesystem::path data_dir,
                    std::filesystem::path cache_dir, ControllerRuntime runtime);

  const std::filesystem::path& data_dir() const { return data_dir_; }
  const std::filesystem::path& cache_dir() const { return cache_dir_; }
  const std::shared_ptr<InstanceStore>& store() const { return store_; }
  const std::shared_ptr<StaticServers>& static_servers() const { return static_servers_; }
  const ControllerRuntime& runtime() const { return runtime_; }
  // Serialises the operations on one service name; every start, stop and restart goes through it.
  OperationSlots& operation_slots() { return *operation_slots_; }

  // Starts one instance of the service and saves its record: the port must be free, the content
  // unpacked; a binary service runs as a child in its own process group with its output in rotating
  // log files, a static one is served on its port. Runs in its service's operation slot, to its end
  // even when the caller stops waiting.
  boost::asio::awaitable<Result<ServiceInstance>> start(const manifest::Service& service);
  // The binary branch of start: the running child's record part.
  boost::asio::awaitable<Result<ProcessInfo>> start_binary(const manifest::Service& service);
  // The static branch of start: the running server's record part.
  boost::asio::awaitable<Result<StaticInfo>> start_static(const manifest::Service& service);

  // True only while a background download of the service runs.
  boost::asio::awaitable<bool> is_downloading(std::string service_name);
  boost::asio::awaitable<void> set_download_result(std::string service_name, DownloadResult result);
  boost::asio::awaitable<void> clear_download_result(std::string service_name);
  boost::asio::awaitable<std::optional<DownloadResult>> download_result(std::string service_name);

  // The folder with the service's unpacked content. Never waits for a download: when the content is
  // not there yet it starts one background task (at most one per service) and fails with
  // "Download started in background", or with "Download in progress" while that task runs.
  boost::asio::awaitable<Result<std::filesystem::path>> download_and_extract(const manifest::Service& service);

  // `<cache>/services/<name>/<source hash>`: the folder of the service's current source.
  std::filesystem::path hash_dir(const manifest::Service& service) const;

 private:
  boost::asio::awaitable<Result<ServiceInstance>> run_start(manifest::Service service);
  // Fails with the start's error when the port cannot be listened on, naming the recorded holder.
  boost::asio::awaitable<Result<void>> check_port(std::uint16_t port, const manifest::Service& service);
  boost::asio::awaitable<Result<LaunchedChild>> launch_binary(const manifest::Service& service);
  // Ends what a start launched when its record could not be saved.
  boost::asio::awaitable<void> stop_unrecorded(const manifest::Service& service, LaunchedChild& child);
  boost::asio::awaitable<void> stop_unrecorded_static(const std::string& service_name);

  std::filesystem::path data_dir_;
  std::filesystem::path cache_dir_;
  std::shared_ptr<InstanceStore> store_;
  std::shared_ptr<StaticServers> static_servers_;
  std::shared_ptr<DownloadMap> downloads_;
  ControllerRuntime runtime_;
  std::unique_ptr<OperationSlots> operation_slots_;
};

}  // namespace corvane::reconciler::controller
