#pragma once
// The application's record compiled into the program: identity, its one window, the engine it
// ships, the updater's feed and the web UI's default manifest. The E2E build swaps the two
// addresses for loopback fixtures.

#include <string_view>

namespace app_lib {

struct WindowConfig {
  std::string_view label = "main";
  std::string_view title = "Corvane";
  int width = 1200;
  int height = 800;
  int min_width = 1000;
  int min_height = 700;
};

struct AppConfig {
  std::string_view product_name = "Corvane";
  std::string_view version = "1.1.1";
  std::string_view identifier = "com.qzt.corvane";
  WindowConfig window;
  // The page's origin: the shell's own scheme with the host "localhost".
  std::string_view scheme = "corvane";
  std::string_view origin = "corvane://localhost";
  // The engine shipped beside the application, as the build names it.
  std::string_view engine_binary = "corvane-x86_64-unknown-linux-gnu";
  std::string_view update_endpoint;
  std::string_view update_pubkey;
  std::string_view default_manifest_url;
};

// The record of this executable (each executable links its own definition).
const AppConfig& app_config();

}  // namespace app_lib
