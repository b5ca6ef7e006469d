#pragma once
// Where an engine runs and what it takes from its surroundings besides its configuration: the
// executor and blocking pool, the clock, the one HTTP client, and the seams through which tests
// give the LAN address, the home directory and store faults of their own.

#include <chrono>
#include <functional>
#include <memory>

#include <boost/asio/any_io_executor.hpp>

#include "orchestrator/config/environment.hpp"
#include "orchestrator/store/store_faults.hpp"
#include "reconciler/reconciler/reconciler_runtime.hpp"
#include "base/clock.hpp"
#include "downloader/http_client.hpp"
#include "network/network_source.hpp"
#include "runtime/blocking_pool.hpp"

namespace corvane::orchestrator::core {

struct OrchestratorRuntime {
  boost::asio::any_io_executor executor;
  runtime::BlockingPool& blocking_pool;
  const base::Clock* clock = &base::system_clock();
  // Shared by the manifest downloads, the service downloads and the HTTP checks; made on
  // `executor` when absent.
  std::shared_ptr<downloader::HttpClient> http_client;
  // Must outlive the engine.
  const network::NetworkSource* network = &network::system_network();
  const config::Environment* environment = &config::process_environment();
  std::shared_ptr<store::StoreFaults> store_faults;
  // Changes the reconciler's runtime before it is built (log relay, limits, discovery settings).
  std::function<void(reconciler::reconciler::ReconcilerRuntime&)> adjust_reconciler;
  // How long a manifest load from a URL may take; tests on a busy machine give it longer.
  std::chrono::nanoseconds manifest_url_timeout = std::chrono::seconds(3);
};

}  // namespace corvane::orchestrator::core
