// A build without the OS-service installer, tray and updater: no OS service is ever installed,
// so the shell always runs its engine embedded; the commands answer that the service manager is
// unavailable.
#include "shell/platform_services.hpp"

namespace app_lib {

namespace {

constexpr const char* kUnavailable = "Failed to detect service manager: not available in this build";

}  // namespace

PlatformServices make_platform_services() {
  PlatformServices services;
  services.is_service_installed = [] { return tl::expected<bool, std::string>(false); };
  services.is_daemon_healthy = [] { return false; };
  services.wait_for_daemon_healthy = [](const AppHandle*) -> ServiceOutcome {
    return tl::unexpected(std::string("Service failed to become healthy within 10 seconds"));
  };
  services.setup_daemon_service = [](const AppHandle&) -> ServiceOutcome {
    return tl::unexpected(std::string(kUnavailable));
  };
  services.uninstall_daemon_service = []() -> ServiceOutcome { return tl::unexpected(std::string(kUnavailable)); };
  services.start_daemon_service = []() -> ServiceOutcome { return tl::unexpected(std::string(kUnavailable)); };
  services.stop_daemon_service = []() -> ServiceOutcome { return tl::unexpected(std::string(kUnavailable)); };
  services.create_tray = [](service_mode::ServiceMode, const AppHandle&) {
    return tl::expected<ShellTray, std::string>(ShellTray{});
  };
  services.start_update_check = [](const AppHandle&) {};
  return services;
}

}  // namespace app_lib
