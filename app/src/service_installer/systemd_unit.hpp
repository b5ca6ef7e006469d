#pragma once
// The systemd user unit that runs the engine as the OS service.

#include <filesystem>
#include <string>
#include <vector>

#include "service_installer/outcome.hpp"

namespace app_lib::service_installer {

struct UnitRequest {
  std::string description;
  std::filesystem::path program;
  std::vector<std::string> arguments;
};

// The unit text. The program must be absolute and free of the characters systemd's command-line
// parser would read as quoting or escapes (", \, ') and of control characters: such a path fails
// here instead of registering a unit that runs something else. '%' is doubled (systemd's specifier
// sign). Arguments follow the same rules.
Answer<std::string> render_systemd_unit(const UnitRequest& request);

}  // namespace app_lib::service_installer
