#pragma once
// The shell's view of the OS service, as its status command answers it.

#include <string>

namespace app_lib::service_installer {

struct ServiceStatus {
  bool installed = false;
  // The engine's API answered the health probe with 2xx; false when not installed.
  bool running = false;

  // {"installed":true,"running":false}
  std::string to_json() const {
    return std::string("{\"installed\":") + (installed ? "true" : "false") + ",\"running\":" + (running ? "true" : "false") + "}";
  }

  friend bool operator==(const ServiceStatus&, const ServiceStatus&) = default;
};

}  // namespace app_lib::service_installer
