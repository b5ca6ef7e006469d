#pragma once
// What the installer needs of the running application: sending events to its webviews and finding
// its resource folder. The shell fills it in; tests record what is sent.

#include <filesystem>
#include <functional>
#include <string>

#include "service_installer/outcome.hpp"

namespace app_lib::service_installer {

struct ApplicationHandle {
  // Sends `json_payload` as event `name` to every webview; false when the send failed.
  std::function<bool(const std::string& name, const std::string& json_payload)> emit;
  // The application's resource folder, or the path resolver's error text.
  std::function<Answer<std::filesystem::path>()> resource_dir;
};

}  // namespace app_lib::service_installer
