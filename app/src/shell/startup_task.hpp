#pragma once
// The start-up task: decides the mode, then either waits for the external engine or creates and
// starts the embedded engine with its API server on 127.0.0.1:7340. A failure of the embedded
// engine is shown in a dialog and ends the process.

#include <chrono>
#include <functional>

#include <boost/asio/awaitable.hpp>

#include "service_mode/service_mode.hpp"
#include "shell/app_handle.hpp"
#include "shell/platform_services.hpp"
#include "shell/state_slots.hpp"
#include "runtime/runtime.hpp"

namespace app_lib {

inline constexpr unsigned short kEmbeddedApiPort = 7340;

struct StartupTask {
  corvane::runtime::Runtime& runtime;
  const AppHandle& app;
  const PlatformServices& services;
  StateSlots slots;
  // Called once the mode is stored, before the mode event: the page's bridge and the tray show it.
  std::function<void(service_mode::ServiceMode)> mode_decided;
  std::chrono::milliseconds detection_delay = std::chrono::milliseconds(200);
  std::chrono::milliseconds failure_dialog_delay = std::chrono::seconds(3);
};

boost::asio::awaitable<void> run_startup_task(StartupTask task);

}  // namespace app_lib
