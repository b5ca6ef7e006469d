#include "shell/app_config.hpp"

// The vendor's servers are release-build settings (the E2E executable names loopback fixtures);
// without an update endpoint there is no update check, without a manifest address no default.
#ifndef CORVANE_DESKTOP_UPDATE_ENDPOINT
#define CORVANE_DESKTOP_UPDATE_ENDPOINT ""
#endif
#ifndef CORVANE_DESKTOP_DEFAULT_MANIFEST_URL
#define CORVANE_DESKTOP_DEFAULT_MANIFEST_URL ""
#endif
// The release key is set by the release build; without one the updater verifies nothing and
// installs nothing.
#ifndef CORVANE_DESKTOP_UPDATE_PUBKEY
#define CORVANE_DESKTOP_UPDATE_PUBKEY ""
#endif

namespace app_lib {

const AppConfig& app_config() {
  static const AppConfig config{
      .update_endpoint = CORVANE_DESKTOP_UPDATE_ENDPOINT,
      .update_pubkey = CORVANE_DESKTOP_UPDATE_PUBKEY,
      .default_manifest_url = CORVANE_DESKTOP_DEFAULT_MANIFEST_URL,
  };
  return config;
}

}  // namespace app_lib
