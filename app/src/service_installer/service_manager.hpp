#pragma once
// The host's service manager, as the installer uses it: systemd's user manager driven through
// systemctl. OpenRC is recognised but offers no user level, so choosing that level fails there.
// A handle keeps no state of the service: every question goes to the manager afresh.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "service_installer/installer_settings.hpp"
#include "service_installer/outcome.hpp"
#include "service_installer/service_label.hpp"

namespace app_lib::service_installer {

enum class ServiceLevel { user, system };
enum class ManagerKind { systemd, openrc };

struct InstallRequest {
  ServiceLabel label;
  std::filesystem::path program;
  std::vector<std::string> arguments;
  bool autostart = true;
};

struct ServiceState {
  enum class Kind { not_installed, running, stopped };
  Kind kind = Kind::not_installed;
  std::optional<std::string> reason;  // for stopped: the manager's word for why ("failed", "dead")
};

class ServiceManager {
 public:
  // systemd when `systemctl --user is-system-running` answers with anything but "offline"; else
  // OpenRC when its marker exists; else an error.
  static Answer<ServiceManager> detect_native(const InstallerSettings& settings);

  Outcome set_level(ServiceLevel level);

  // Writes the unit atomically into the user unit folder, reloads the manager and, with autostart,
  // enables the unit. Installing over an existing unit replaces it.
  Outcome install(const InstallRequest& request) const;
  // Disables the unit, removes its file and reloads the manager.
  Outcome uninstall(const ServiceLabel& label) const;
  Outcome start(const ServiceLabel& label) const;
  Outcome stop(const ServiceLabel& label) const;
  Answer<ServiceState> status(const ServiceLabel& label) const;

  // Where the unit of `label` is (or would be) written.
  Answer<std::filesystem::path> unit_path(const ServiceLabel& label) const;

 private:
  ServiceManager(ManagerKind kind, InstallerSettings settings) : kind_(kind), settings_(std::move(settings)) {}

  Outcome ready_for_units() const;
  Answer<std::string> systemctl(std::vector<std::string> arguments, std::chrono::milliseconds limit) const;

  ManagerKind kind_;
  InstallerSettings settings_;
  std::optional<ServiceLevel> level_;
};

}  // namespace app_lib::service_installer
