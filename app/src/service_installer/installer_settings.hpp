#pragma once
// The installer's fixed values. The defaults are the product's; tests replace them with a port of
// their own server, short waits and a unit folder and fake service manager of their own.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace app_lib::service_installer {

struct InstallerSettings {
  std::string label = "com.qzt.corvane";
  std::uint16_t api_port = 7333;
  // The wait loop: this many probes, each after one interval.
  int wait_attempts = 20;
  std::chrono::milliseconds wait_interval{500};
  // A probe ends after this long even when the engine accepts but never answers.
  std::chrono::milliseconds probe_timeout{2000};
  // A service-manager command that has not ended by then is killed and fails.
  std::chrono::milliseconds manager_timeout{30000};
  // Stopping waits for the engine's own stop, which the unit allows 90 s.
  std::chrono::milliseconds stop_timeout{100000};
  // Looked up along PATH unless it holds a slash.
  std::string systemctl = "systemctl";
  // Where user units live; unset: $XDG_CONFIG_HOME/systemd/user, else ~/.config/systemd/user.
  std::optional<std::filesystem::path> unit_directory;
  // Present on a host that booted with OpenRC.
  std::filesystem::path openrc_marker = "/run/openrc/softlevel";
};

}  // namespace app_lib::service_installer
