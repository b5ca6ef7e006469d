#pragma once
// Where a reconciler runs and what it is built with besides its configuration: the executor and
// blocking pool, the clock, the fixed limits, and the settings its controller and discovery take.

#include <chrono>
#include <filesystem>
#include <memory>

#include <boost/asio/any_io_executor.hpp>

#include "reconciler/config/reconciler_limits.hpp"
#include "reconciler/controller/service_controller.hpp"
#include "reconciler/controller/stop_settings.hpp"
#include "reconciler/discovery/instance_discovery.hpp"
#include "base/clock.hpp"
#include "downloader/http_client.hpp"
#include "runtime/blocking_pool.hpp"

namespace corvane::reconciler::reconciler {

struct ReconcilerRuntime {
  boost::asio::any_io_executor executor;
  runtime::BlockingPool& blocking_pool;
  const base::Clock* clock = &base::system_clock();
  config::ReconcilerLimits limits;
  // The engine's shared client for downloads and HTTP checks; made on `executor` when absent.
  std::shared_ptr<downloader::HttpClient> http_client;
  // Controller settings.
  std::chrono::nanoseconds download_timeout = std::chrono::seconds(300);
  std::filesystem::path log_relay = controller::default_log_relay_path();
  controller::StopSettings stop;
  // Discovery settings.
  std::filesystem::path proc_root = "/proc";
  discovery::DiscoveryLimits discovery;
};

}  // namespace corvane::reconciler::reconciler
