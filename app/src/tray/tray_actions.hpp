#pragma once
// What the tray's menu items do: the OS-service actions with their confirmations and result
// dialogs, the window and the update check. Each action runs as a task of its own; dialogs and
// manager work go through the blocking pool.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "service_installer/application_handle.hpp"
#include "service_installer/service_installer.hpp"
#include "tray/tray_icon_event.hpp"
#include "updater/message_dialog.hpp"
#include "runtime/task_handle.hpp"

namespace app_lib::tray {

struct TrayHost {
  corvane::runtime::BlockingPool* pool = nullptr;
  updater::ShowDialog show_dialog;
  // The set-up flow's events reach the page through it.
  service_installer::ApplicationHandle app;
  // Shows the window labelled "main" and focuses it; does nothing when it is missing.
  std::function<void()> show_main_window;
  // Starts the interactive update check.
  std::function<void()> check_for_updates;
  // Stops the embedded engine and its API server, blocking until both are down: the restart into
  // external mode must find their ports free.
  std::function<void()> stop_embedded_engine;
  std::function<void()> restart_application;
};

class TrayActions {
 public:
  TrayActions(boost::asio::any_io_executor executor, std::shared_ptr<const service_installer::ServiceInstaller> installer,
              TrayHost host);

  // Dispatches by exact id. Returns the started action's task; nothing for items handled at once
  // (show_window, check_updates) and for unknown ids or the mode indicator.
  std::optional<corvane::runtime::TaskHandle<void>> handle_tray_menu_event(const std::string& id);
  void handle_tray_icon_event(const TrayIconEvent& event);

  // Each action's coroutine owns what it uses, so it may outlive this object.
  boost::asio::awaitable<void> install_action() const;
  boost::asio::awaitable<void> start_action() const;
  boost::asio::awaitable<void> stop_action() const;
  boost::asio::awaitable<void> uninstall_action() const;

 private:
  void keep(corvane::runtime::TaskHandle<void> task);

  boost::asio::any_io_executor executor_;
  std::shared_ptr<const service_installer::ServiceInstaller> installer_;
  std::shared_ptr<const TrayHost> host_;
  std::mutex tasks_mutex_;
  std::vector<corvane::runtime::TaskHandle<void>> tasks_;
};

}  // namespace app_lib::tray
