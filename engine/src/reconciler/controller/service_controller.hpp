#pragma once
// The one object that starts and stops single services, shared by the reconcile loop, the
// orchestrator and the API. Holds the download state of every service and the running static
// servers; every operation may run concurrently with any other.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "error/result.hpp"
#include "manifest/service.hpp"
#include "reconciler/controller/download_map.hpp"
#include "reconciler/controller/launched_child.hpp"
#include "reconciler/controller/launched_child_exits.hpp"
#include "reconciler/controller/operation_slots.hpp"
#include "reconciler/controller/static_server_entry.hpp"
#include "reconciler/controller/stop_settings.hpp"
#include "reconciler/store/instance_store.hpp"
#include "reconciler/types/process_info.hpp"
#include "reconciler/types/restart_info.hpp"
#include "reconciler/types/service_instance.hpp"
#include "reconciler/types/static_info.hpp"
#include "base/clock.hpp"
#include "downloader/http_client.hpp"
#include "proc/process_table.hpp"
#include "runtime/async_rw_lock.hpp"
#include "runtime/async_semaphore.hpp"
#include "runtime/blocking_pool.hpp"

namespace corvane::reconciler::controller {

// `corvane-log-relay` in the folder of the running executable.
std::filesystem::path default_log_relay_path();

// Where the controller runs its background work.
struct ControllerRuntime {
  boost::asio::any_io_executor executor;
  runtime::BlockingPool& blocking_pool;
  // Whole-request limit of one archive download.
  std::chrono::nanoseconds download_timeout = std::chrono::seconds(300);
  // The program that carries a child's output into its log files; by default the one beside the
  // running executable.
  std::filesystem::path log_relay = default_log_relay_path();
  const base::Clock* clock = &base::system_clock();
  // The engine's shared client; when absent the controller makes its own on `executor`.
  std::shared_ptr<downloader::HttpClient> http_client;
  StopSettings stop;
  // Archive fetches at once; only a fetch takes a turn, never the unpacking of an archive already
  // in the cache nor the start of a service whose content is there.
  std::size_t max_parallel_downloads = 3;
};

// Why a restart was asked for. One for a changed configuration is dropped when, once its turn in the
// slot comes, the instance already runs the definition it was asked with.
enum class RestartReason { Requested, ConfigurationChange };

// Asked for a start or restart the reconcile loop decided on a view taken before the operation's
// turn in its slot came: at that turn, and again after a restart's stop. False (a user stopped the
// service meanwhile) drops what is left of the operation.
using StillWanted = std::function<boost::asio::awaitable<bool>()>;

// Its answer now; an empty gate wants everything.
inline boost::asio::awaitable<bool> wanted_now(const StillWanted& wanted) {
  if (!wanted) co_return true;
  co_return co_await wanted();
}

struct StaticServers {
  runtime::AsyncRwLock lock;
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
  // The children this controller launched: which run, and how those that ended did.
  ChildExits& child_exits() { return *child_exits_; }
  const std::shared_ptr<ChildExits>& shared_child_exits() const { return child_exits_; }
  // Called whenever something the reconcile loop should act on at once happened here: a child
  // ended, a download completed, a slot a cycle passed over freed. Set before the first operation;
  // never called under a lock.
  void set_wake_hook(std::function<void()> hook);

  // Starts one instance of the service and saves its record: the port must be free, the content
  // unpacked; a binary service runs as a child in its own process group with its output in rotating
  // log files, a static one is served on its port. Runs in its service's operation slot, to its end
  // even when the caller stops waiting.
  boost::asio::awaitable<Result<ServiceInstance>> start(const manifest::Service& service);
  // The same, with the restart record the new instance's record carries (a restart the restart
  // policy allowed after the previous instance ended on its own).
  boost::asio::awaitable<Result<ServiceInstance>> start(const manifest::Service& service, RestartInfo restart_record);
  // The same, for a start the loop decided: none when `wanted` dropped it at its turn.
  boost::asio::awaitable<Result<std::optional<ServiceInstance>>> start_if_wanted(const manifest::Service& service,
                                                                                 RestartInfo restart_record,
                                                                                 StillWanted wanted);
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

  // Takes the service's instance down: ends its process group or shuts its static server down,
  // waits for its port to be free, and only then removes its record. A failure leaves the record,
  // so the stop can be repeated. Without a record, ends the port's holder only when it is verifiably
  // the service's own process. Runs in the service's operation slot.
  boost::asio::awaitable<Result<void>> stop(const manifest::Service& service,
                                            std::chrono::nanoseconds forced_shutdown_timeout);
  // Stops the service's instance and, only when that succeeded, starts it again, as one operation of
  // its slot: nothing else of the service runs in between, and a caller that stops waiting stops
  // neither half. The new record carries `restart_record`, zeroed when none is given.
  boost::asio::awaitable<Result<ServiceInstance>> restart(const manifest::Service& service,
                                                          std::chrono::nanoseconds forced_shutdown_timeout,
                                                          std::optional<RestartInfo> restart_record = std::nullopt,
                                                          RestartReason reason = RestartReason::Requested);
  // The same, for a restart the loop decided: none when `wanted` dropped the rest of it at its turn
  // or after its stop.
  boost::asio::awaitable<Result<std::optional<ServiceInstance>>> restart_if_wanted(
      const manifest::Service& service, std::chrono::nanoseconds forced_shutdown_timeout,
      std::optional<RestartInfo> restart_record, RestartReason reason, StillWanted wanted);
  // SIGTERM to the process group `pid` leads, SIGKILL after the grace that `timeout` buys.
  boost::asio::awaitable<Result<void>> stop_process(std::string service_name, std::uint32_t pid,
                                                    std::chrono::nanoseconds timeout);
  // The process that holds the port, or none.
  boost::asio::awaitable<Result<std::optional<std::uint32_t>>> check_port_ownership(std::uint16_t port);
  boost::asio::awaitable<Result<void>> wait_for_port_release(std::uint16_t port, std::chrono::nanoseconds timeout);

  const StopSettings& stop_settings() const { return runtime_.stop; }
  proc::ProcessTable process_table() const { return proc::ProcessTable(runtime_.stop.proc_root); }

 private:
  boost::asio::awaitable<Result<ServiceInstance>> run_start(manifest::Service service, RestartInfo restart_record = {});
  boost::asio::awaitable<Result<void>> run_stop(manifest::Service service, std::chrono::nanoseconds forced_shutdown_timeout);
  boost::asio::awaitable<Result<std::optional<ServiceInstance>>> run_start_if_wanted(manifest::Service service,
                                                                                     RestartInfo restart_record,
                                                                                     StillWanted wanted);
  boost::asio::awaitable<Result<std::optional<ServiceInstance>>> run_restart(manifest::Service service,
                                                                             std::chrono::nanoseconds forced_shutdown_timeout,
                                                                             RestartInfo restart_record,
                                                                             RestartReason reason, StillWanted wanted);
  // The running instance of `service` when its record already names this definition and its
  // process or server still runs; none otherwise.
  boost::asio::awaitable<std::optional<ServiceInstance>> running_as(const manifest::Service& service);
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
  std::shared_ptr<runtime::AsyncSemaphore> download_permits_;
  ControllerRuntime runtime_;
  std::unique_ptr<OperationSlots> operation_slots_;
  std::shared_ptr<ChildExits> child_exits_ = std::make_shared<ChildExits>();
  std::function<void()> wake_;
};

}  // namespace corvane::reconciler::controller
