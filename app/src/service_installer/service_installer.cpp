/*
 * Puts the engine's service operations together from three parts: a service manager opened afresh
 * for each operation, an HTTP probe of the engine's API, and events that tell the webviews how far
 * set-up has come. The plain methods block on systemctl; the coroutines push that work to the
 * blocking pool and resume with its outcome, so the executor stays free. Set-up chains them as
 * check, probe, start, wait, and falls back to install, start, wait. The object holds only
 * settings, pool and client, and the coroutines use it through this, so it must outlive them.
 */
#include "service_installer/service_installer.hpp"

#include <system_error>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "service_installer/service_event.hpp"
#include "runtime/run_blocking.hpp"

namespace app_lib::service_installer {

namespace fs = std::filesystem;
using corvane::downloader::HttpClient;
using corvane::runtime::run_blocking;

ServiceInstaller::ServiceInstaller(InstallerSettings settings, corvane::runtime::BlockingPool& pool,
                                   std::shared_ptr<HttpClient> http)
    : settings_(std::move(settings)), pool_(&pool), http_(std::move(http)) {}

// The port comes from the same setting as the probe's URL. The unit keeps the value it was
// installed with, so after a change of port the service has to be installed again before probes
// can reach it.
std::vector<std::string> ServiceInstaller::engine_arguments() const {
  return {"run", "--api-enabled", "--api-port", std::to_string(settings_.api_port)};
}

// The level is set before the manager is handed out, because its unit operations refuse any level
// but user. An OpenRC host is detected without error and fails here, at the level step.
Answer<std::pair<ServiceManager, ServiceLabel>> ServiceInstaller::open_manager() const {
  auto manager = ServiceManager::detect_native(settings_);
  if (!manager) return failure("Failed to detect service manager: " + manager.error());
  if (auto level = manager->set_level(ServiceLevel::user); !level) {
    return failure("Failed to set service level: " + level.error());
  }
  auto label = parse_label(settings_.label);
  if (!label) return failure("Invalid service label: " + label.error());
  return std::pair{std::move(*manager), std::move(*label)};
}

Outcome ServiceInstaller::install_daemon_service(const fs::path& program) const {
  auto opened = open_manager();
  if (!opened) return failure(opened.error());
  auto& [manager, label] = *opened;
  // The final true asks for autostart, which makes the manager enable the unit as well as write
  // it.
  InstallRequest request{label, program, engine_arguments(), true};
  if (auto installed = manager.install(request); !installed) return failure("Failed to install service: " + installed.error());
  return {};
}

Outcome ServiceInstaller::uninstall_daemon_service() const {
  auto opened = open_manager();
  if (!opened) return failure(opened.error());
  if (auto done = opened->first.uninstall(opened->second); !done) return failure("Failed to uninstall service: " + done.error());
  return {};
}

Outcome ServiceInstaller::start_daemon_service() const {
  auto opened = open_manager();
  if (!opened) return failure(opened.error());
  if (auto done = opened->first.start(opened->second); !done) return failure("Failed to start service: " + done.error());
  return {};
}

Outcome ServiceInstaller::stop_daemon_service() const {
  auto opened = open_manager();
  if (!opened) return failure(opened.error());
  if (auto done = opened->first.stop(opened->second); !done) return failure("Failed to stop service: " + done.error());
  return {};
}

// A failed stop must not prevent the removal, so only the uninstall decides the result. The stop
// comes first, while the unit is still registered.
Outcome ServiceInstaller::cleanup_daemon_service() const {
  (void)stop_daemon_service();
  return uninstall_daemon_service();
}

Answer<bool> ServiceInstaller::is_service_installed_blocking() const {
  auto opened = open_manager();
  if (!opened) return failure(opened.error());
  auto state = opened->first.status(opened->second);
  if (!state) return failure("Failed to check service status: " + state.error());
  return state->kind != ServiceState::Kind::not_installed;
}

// Blocks a pool thread, not the executor, for the two systemctl runs of detection and status.
boost::asio::awaitable<Answer<bool>> ServiceInstaller::is_service_installed() const {
  auto check = [this] { return is_service_installed_blocking(); };
  co_return co_await run_blocking(*pool_, std::move(check));
}

boost::asio::awaitable<bool> ServiceInstaller::is_daemon_healthy() const {
  // The local pointer keeps the client alive while the fetch is suspended. A client made here
  // serves this one probe and is not stored, and failing to make one counts as unhealthy.
  std::shared_ptr<HttpClient> http = http_;
  if (!http) {
    auto made = HttpClient::create(co_await boost::asio::this_coro::executor);
    if (!made) co_return false;
    http = std::move(*made);
  }
  const std::string url = fmt::format("http://localhost:{}/api/orchestrator/status", settings_.api_port);
  auto status = co_await http->fetch_status(url, settings_.probe_timeout);
  co_return status && *status >= 200 && *status <= 299;
}

// Each attempt sleeps before it probes, which gives a freshly started engine time to open its
// port. With the defaults the sleeps add up to 20 x 500 ms = 10 s, and the probes' own time comes
// on top. With zero attempts it fails without probing.
boost::asio::awaitable<Outcome> ServiceInstaller::wait_for_daemon_healthy(const ApplicationHandle* app) const {
  if (app != nullptr) emit_service_event(*app, "service:health_check", "Waiting for service to become healthy");
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  for (int attempt = 0; attempt < settings_.wait_attempts; ++attempt) {
    timer.expires_after(settings_.wait_interval);
    co_await timer.async_wait(boost::asio::use_awaitable);
    if (co_await is_daemon_healthy()) co_return Outcome{};
  }
  co_return failure(kNotHealthyText);
}

boost::asio::awaitable<Outcome> ServiceInstaller::setup_daemon_service_internal(const ApplicationHandle& app) const {
  emit_service_event(app, "service:checking", "Checking service status");
  const Answer<bool> registered = co_await is_service_installed();
  // An error from the check is handled like "not registered": the flow goes on to install, and a
  // manager that is really unusable makes that step fail with its own text.
  if (registered && *registered) {
    if (co_await is_daemon_healthy()) {
      emit_service_event(app, "service:ready", "Service already running");
      co_return Outcome{};
    }
    auto start = [this] { return start_daemon_service(); };
    Outcome started = co_await run_blocking(*pool_, std::move(start));
    // The wait runs only after a successful start and its outcome replaces the start's, so a start
    // that fails and an engine that never answers both lead to the reinstall below. The null
    // argument keeps the health_check event out of this flow.
    if (started) started = co_await wait_for_daemon_healthy(nullptr);
    if (started) {
      emit_service_event(app, "service:ready", "Service started");
      co_return Outcome{};
    }
    emit_service_event(app, "service:installing", "Reinstalling service");
  }
  emit_service_event(app, "service:installing", "Installing service");

  Answer<fs::path> resources = app.resource_dir ? app.resource_dir() : failure("no path resolver");
  if (!resources) co_return failure("Failed to get resource dir: " + resources.error());
  // Resources in /w/target/debug make this /w/binaries/corvane-x86_64-unknown-linux-gnu. It is
  // tried first, so it wins when both files exist; a path that cannot be examined counts as
  // absent.
  const fs::path development = *resources / ".." / ".." / "binaries" / "corvane-x86_64-unknown-linux-gnu";
  const fs::path installed = *resources / "corvane";
  std::error_code ec;
  fs::path program;
  if (fs::exists(development, ec)) {
    program = development;
  } else if (fs::exists(installed, ec)) {
    program = installed;
  } else {
    co_return failure(fmt::format("Binary not found at:\n  {}\n  {}", development.string(), installed.string()));
  }

  // The path is captured by value, so the pool's thread works on its own copy. Each step returns
  // its error at once, because starting needs the unit that install writes.
  auto install = [this, program] { return install_daemon_service(program); };
  if (Outcome done = co_await run_blocking(*pool_, std::move(install)); !done) co_return done;
  auto start = [this] { return start_daemon_service(); };
  if (Outcome done = co_await run_blocking(*pool_, std::move(start)); !done) co_return done;
  if (Outcome done = co_await wait_for_daemon_healthy(nullptr); !done) co_return done;
  emit_service_event(app, "service:ready", "Service ready");
  co_return Outcome{};
}

boost::asio::awaitable<Answer<ServiceStatus>> ServiceInstaller::check_service_status() const {
  const Answer<bool> registered = co_await is_service_installed();
  if (!registered) co_return failure(registered.error());
  // Without a registered service no probe is sent, so another program answering on the port is not
  // reported as a healthy service.
  if (!*registered) co_return ServiceStatus{false, false};
  co_return ServiceStatus{true, co_await is_daemon_healthy()};
}

}  // namespace app_lib::service_installer
