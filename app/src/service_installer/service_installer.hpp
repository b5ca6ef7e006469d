#pragma once
// Registers the engine executable as the user's OS service, controls it, probes its API and runs
// the set-up flow that the shell's command and the tray's install action share. Every operation
// asks the service manager afresh; failures are error texts with the operation's prefix.
//
// install, uninstall, start and stop block while the manager works: call them from the blocking
// pool. The asynchronous operations send their manager work there themselves.

#include <filesystem>
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "service_installer/application_handle.hpp"
#include "service_installer/installer_settings.hpp"
#include "service_installer/outcome.hpp"
#include "service_installer/service_manager.hpp"
#include "service_installer/service_status.hpp"
#include "downloader/http_client.hpp"
#include "runtime/blocking_pool.hpp"

namespace app_lib::service_installer {

inline constexpr const char* kNotHealthyText = "Service failed to become healthy within 10 seconds";

class ServiceInstaller {
 public:
  // `http` may be null: each probe then makes a client of its own.
  ServiceInstaller(InstallerSettings settings, corvane::runtime::BlockingPool& pool,
                   std::shared_ptr<corvane::downloader::HttpClient> http = nullptr);

  Outcome install_daemon_service(const std::filesystem::path& program) const;
  Outcome uninstall_daemon_service() const;
  Outcome start_daemon_service() const;
  Outcome stop_daemon_service() const;

  // True for a running or stopped service, false when none is registered.
  boost::asio::awaitable<Answer<bool>> is_service_installed() const;
  // GET /api/orchestrator/status on localhost at the API port answered 2xx; never an error.
  boost::asio::awaitable<bool> is_daemon_healthy() const;
  // Probes after each wait interval until one is healthy. With `app`, announces the wait first.
  boost::asio::awaitable<Outcome> wait_for_daemon_healthy(const ApplicationHandle* app) const;
  // The set-up flow: a healthy registered service is kept, a registered one is started, and
  // otherwise the engine from the resource folder is (re)installed, started and awaited.
  boost::asio::awaitable<Outcome> setup_daemon_service_internal(const ApplicationHandle& app) const;

  // The status command: registration, then one probe when registered.
  boost::asio::awaitable<Answer<ServiceStatus>> check_service_status() const;
  // Stops (outcome dropped), then uninstalls; answers the uninstall's outcome.
  Outcome cleanup_daemon_service() const;

  // The engine's command line after the program: run, --api-enabled, --api-port, <port>.
  std::vector<std::string> engine_arguments() const;

 private:
  // Detect, user level, label: the opening of every manager operation.
  Answer<std::pair<ServiceManager, ServiceLabel>> open_manager() const;
  Answer<bool> is_service_installed_blocking() const;

  InstallerSettings settings_;
  corvane::runtime::BlockingPool* pool_;
  std::shared_ptr<corvane::downloader::HttpClient> http_;
};

}  // namespace app_lib::service_installer
