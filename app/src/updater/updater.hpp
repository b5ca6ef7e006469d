#pragma once
// The application's updater: reads the feed, offers only a newer version, downloads the package,
// checks its minisign signature with the configured key before anything is unpacked, installs it in
// place of the application folder and starts the installed executable again. Blocking throughout:
// run it on the blocking pool.

#include <functional>
#include <optional>
#include <string>

#include <tl/expected.hpp>

#include "updater/minisign.hpp"
#include "updater/package_download.hpp"
#include "updater/semantic_version.hpp"
#include "updater/updater_settings.hpp"
#include "process/spawn_process.hpp"

namespace app_lib::updater {

struct UpdateOffer {
  std::string current_version;
  std::string version;
  std::string url;
  std::string signature;
};

class Updater {
 public:
  // Fails for a key that is not a minisign public key or a running version that is not semver.
  static tl::expected<Updater, std::string> create(UpdaterSettings settings);

  const UpdaterSettings& settings() const { return settings_; }

  // Nothing when the feed offers no version newer than the running one. A feed version that is not
  // semver fails the check.
  tl::expected<std::optional<UpdateOffer>, std::string> check() const;

  // `on_chunk` sees every piece of the package; `on_finished` runs once the download is complete,
  // before the signature check and the install.
  tl::expected<void, std::string> download_and_install(const UpdateOffer& offer, const ChunkCallback& on_chunk,
                                                       const std::function<void()>& on_finished) const;

  // Starts the installed executable in a session of its own; the caller then ends this process
  // (whose own executable is the replaced file).
  tl::expected<corvane::process::SpawnedProcess, std::string> restart() const;

 private:
  Updater(UpdaterSettings settings, MinisignPublicKey key, SemanticVersion current)
      : settings_(std::move(settings)), key_(key), current_(std::move(current)) {}

  UpdaterSettings settings_;
  MinisignPublicKey key_;
  SemanticVersion current_;
};

}  // namespace app_lib::updater
