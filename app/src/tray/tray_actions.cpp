/*
 * Maps a tray menu id to work. The window and update items call a host hook at once; the four
 * service items each start a coroutine on the executor and return its task handle. Install, stop
 * and uninstall ask first and end when the answer is no, then do their work and show the outcome
 * in a dialog. The coroutines get shared pointers to the installer and the host by value, so they
 * need nothing from TrayActions once created.
 */
#include "tray/tray_actions.hpp"

#include "updater/ask_dialog.hpp"
#include "runtime/run_blocking.hpp"
#include "runtime/spawn.hpp"

namespace app_lib::tray {

namespace {

using service_installer::Outcome;
using service_installer::ServiceInstaller;
using updater::DialogButtons;
using updater::DialogKind;
using updater::MessageDialog;
using Installer = std::shared_ptr<const ServiceInstaller>;
using Host = std::shared_ptr<const TrayHost>;
using corvane::runtime::run_blocking;

// Dialogs are named before they are awaited: g++ 12 destroys temporaries inside co_await twice.
boost::asio::awaitable<bool> ask(const Host& host, const MessageDialog& dialog) {
  // The pool pointer is null by default in TrayHost and is dereferenced here, so the host has to
  // set it before a service item can be chosen.
  co_return co_await updater::ask_dialog(*host->pool, host->show_dialog, dialog);
}

// Runs a void callable on the blocking pool and resumes when it has finished. The callable is
// taken by value so that it lives in this coroutine's frame; the host reference is enough because
// callers await at once and keep their own pointer.
template <class Call>
boost::asio::awaitable<void> on_pool(const Host& host, Call call) {
  co_await run_blocking(*host->pool, std::move(call));
}

// Both parameters are values, not references: the frame then holds its own shares, which keep
// installer and host alive across each suspension.
boost::asio::awaitable<void> run_install(Installer installer, Host host) {
  const MessageDialog confirm{DialogKind::info, "Install Service",
                              "Install Corvane as a system service?\n\nThis will allow Corvane to run automatically at "
                              "login and continue running even when this app is closed.",
                              DialogButtons::yes_no};
  if (!co_await ask(host, confirm)) co_return;
  // The set-up is an awaitable itself, so it is awaited directly instead of being wrapped in
  // run_blocking like the other installer calls.
  const Outcome done = co_await installer->setup_daemon_service_internal(host->app);
  // A failed set-up ends the flow before the embedded engine is stopped, so the application goes
  // on in its present mode.
  if (!done) {
    const MessageDialog failed{DialogKind::error, "Installation Failed",
                               "Failed to install service: " + done.error() + "\n\nPlease check the logs for more details."};
    co_await ask(host, failed);
    co_return;
  }
  const MessageDialog complete{DialogKind::info, "Installation Complete",
                               "Corvane service installed and started successfully!\n\nThe application will now restart "
                               "to switch to external service mode."};
  // The answer is dropped: once this dialog is closed, the stop and the restart follow in any
  // case.
  co_await ask(host, complete);
  // The embedded engine and its API server hold ports and another data folder than the service:
  // they go before the application restarts into external mode.
  auto stop_embedded = [host] {
    // The host's hooks may be left unset; calling an empty std::function would throw
    // std::bad_function_call.
    if (host->stop_embedded_engine) host->stop_embedded_engine();
  };
  // Awaited to its end before the restart is handed to the pool, so the two cannot overlap.
  co_await on_pool(host, std::move(stop_embedded));
  auto restart = [host] {
    if (host->restart_application) host->restart_application();
  };
  co_await on_pool(host, std::move(restart));
}

// The one service flow without a question: the start is tried as soon as the task runs.
boost::asio::awaitable<void> run_start(Installer installer, Host host) {
  // The lambda holds its own share of the installer for the time it spends on the pool.
  auto start = [installer] { return installer->start_daemon_service(); };
  const Outcome done = co_await run_blocking(*host->pool, std::move(start));
  // Only one arm is evaluated, so error() is read on a failed outcome alone.
  const MessageDialog result = done ? MessageDialog{DialogKind::info, "Success", "Corvane service started successfully!"}
                                    : MessageDialog{DialogKind::error, "Start Failed", "Failed to start service: " + done.error()};
  co_await ask(host, result);
}

boost::asio::awaitable<void> run_stop(Installer installer, Host host) {
  const MessageDialog confirm{DialogKind::warning, "Stop Service",
                              "Stop Corvane service?\n\nAll managed services will be stopped.", DialogButtons::yes_no};
  if (!co_await ask(host, confirm)) co_return;
  auto stop = [installer] { return installer->stop_daemon_service(); };
  const Outcome done = co_await run_blocking(*host->pool, std::move(stop));
  const MessageDialog result = done ? MessageDialog{DialogKind::info, "Success", "Corvane service stopped successfully!"}
                                    : MessageDialog{DialogKind::error, "Stop Failed", "Failed to stop service: " + done.error()};
  co_await ask(host, result);
}

boost::asio::awaitable<void> run_uninstall(Installer installer, Host host) {
  const MessageDialog confirm{DialogKind::warning, "Uninstall Service",
                              "Uninstall Corvane service?\n\nThis will stop and remove the service from your system.",
                              DialogButtons::yes_no};
  if (!co_await ask(host, confirm)) co_return;
  auto remove = [installer] { return installer->cleanup_daemon_service(); };
  const Outcome done = co_await run_blocking(*host->pool, std::move(remove));
  const MessageDialog result =
      done ? MessageDialog{DialogKind::info, "Success", "Corvane service uninstalled successfully!"}
           : MessageDialog{DialogKind::error, "Uninstall Failed", "Failed to uninstall service: " + done.error()};
  co_await ask(host, result);
}

}  // namespace

// The host moves into a shared const object, so its hooks cannot be replaced later and the running
// actions all use the same one.
TrayActions::TrayActions(boost::asio::any_io_executor executor, Installer installer, TrayHost host)
    : executor_(std::move(executor)), installer_(std::move(installer)), host_(std::make_shared<const TrayHost>(std::move(host))) {}

boost::asio::awaitable<void> TrayActions::install_action() const { return run_install(installer_, host_); }
boost::asio::awaitable<void> TrayActions::start_action() const { return run_start(installer_, host_); }
boost::asio::awaitable<void> TrayActions::stop_action() const { return run_stop(installer_, host_); }
boost::asio::awaitable<void> TrayActions::uninstall_action() const { return run_uninstall(installer_, host_); }

// Finished handles are swept only when a new one comes in. With three done and one running, the
// call leaves two: the running one and the new one.
void TrayActions::keep(corvane::runtime::TaskHandle<void> task) {
  std::lock_guard lock(tasks_mutex_);
  std::erase_if(tasks_, [](const auto& kept) { return kept.done(); });
  tasks_.push_back(std::move(task));
}

std::optional<corvane::runtime::TaskHandle<void>> TrayActions::handle_tray_menu_event(const std::string& id) {
  using corvane::runtime::spawn;
  std::optional<corvane::runtime::TaskHandle<void>> task;
  if (id == "show_window") {
    if (host_->show_main_window) host_->show_main_window();
  } else if (id == "check_updates") {
    if (host_->check_for_updates) host_->check_for_updates();
  } else if (id == "install_service") {
    task = spawn(executor_, install_action(), "tray install");
  } else if (id == "start_service") {
    task = spawn(executor_, start_action(), "tray start");
  } else if (id == "stop_service") {
    task = spawn(executor_, stop_action(), "tray stop");
  } else if (id == "uninstall_service") {
    task = spawn(executor_, uninstall_action(), "tray uninstall");
  }
  // Passes a copy of the handle, so the list and the caller each hold one.
  if (task) keep(*task);
  return task;
}

void TrayActions::handle_tray_icon_event(const TrayIconEvent& event) {
  if (shows_main_window(event) && host_->show_main_window) host_->show_main_window();
}

}  // namespace app_lib::tray
