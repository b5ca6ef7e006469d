#pragma once
// The operating-system services the shell uses but does not implement: the OS-service installer,
// the tray and the update check. One record of callables, so the shell and its tests run on any
// implementation (platform_services_stub.cpp when none is linked).
//
// The installer calls are blocking; the shell makes them off the main thread. create_tray is
// called once on the main thread, and the tray it returns is used there only.

#include <functional>
#include <memory>
#include <string>

#include <tl/expected.hpp>

#include "service_mode/service_mode.hpp"
#include "shell/app_handle.hpp"

namespace app_lib {

using ServiceOutcome = tl::expected<void, std::string>;

// The tray as the shell holds it. It is built before the start-up has decided the mode, so it
// starts in the slot's initial mode and is told the decided one later.
struct ShellTray {
  std::shared_ptr<void> keep_alive;  // null: a build without a tray
  // Replaces menu and tooltip with those of `mode`; nothing when the tray already shows it.
  std::function<void(service_mode::ServiceMode mode)> show_mode;
};

struct PlatformServices {
  // Registered with the OS service manager (running or stopped); the error is the display text.
  std::function<tl::expected<bool, std::string>()> is_service_installed;
  // GET /api/orchestrator/status on localhost:7333 answered 2xx; one probe.
  std::function<bool()> is_daemon_healthy;
  // Up to 20 probes 500 ms apart; sends "service:health_check" through `app` when given.
  std::function<ServiceOutcome(const AppHandle* app)> wait_for_daemon_healthy;
  // The whole install-and-start flow with its `service:*` events.
  std::function<ServiceOutcome(const AppHandle& app)> setup_daemon_service;
  std::function<ServiceOutcome()> uninstall_daemon_service;
  std::function<ServiceOutcome()> start_daemon_service;
  std::function<ServiceOutcome()> stop_daemon_service;
  // The tray, built from the mode the shell starts in. An error ends the program.
  std::function<tl::expected<ShellTray, std::string>(service_mode::ServiceMode mode, const AppHandle& app)>
      create_tray;
  // The silent update check: returns at once; asks the user only when an update is available.
  std::function<void(const AppHandle& app)> start_update_check;
};

// The services this build links.
PlatformServices make_platform_services();

}  // namespace app_lib
