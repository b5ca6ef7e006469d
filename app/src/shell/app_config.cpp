#include "shell/app_config.hpp"

// The E2E executable is built with loopback fixtures in place of the vendor's servers.
#ifndef CORVANE_DESKTOP_UPDATE_ENDPOINT
#define CORVANE_DESKTOP_UPDATE_ENDPOINT \
  "https://releases.corvaneapp.com/corvaneapp/desktop/{{target}}_{{arch}}/latest.json"
#endif
#ifndef CORVANE_DESKTOP_DEFAULT_MANIFEST_URL
#define CORVANE_DESKTOP_DEFAULT_MANIFEST_URL "https://downloads.corvaneapp.com/corvane/manifests/corvane.json"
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
