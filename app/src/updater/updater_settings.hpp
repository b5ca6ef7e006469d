#pragma once
// What the updater works with: the feed, the key that signs packages, the running version and the
// installed application's folder. The feed and key are build settings; a build without them has
// no updater.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace app_lib::updater {

struct UpdaterSettings {
  // "{{target}}" and "{{arch}}" are replaced with the platform's words ("linux", "amd64").
  std::string feed_url_template;
  // The base64 text of a minisign public-key file.
  std::string public_key;
  std::string current_version;
  // The installed application: its folder (replaced whole by an update) and the executable in it.
  std::filesystem::path install_dir;
  std::string executable_name;
  // Handed to the restarted application.
  std::vector<std::string> restart_arguments;
  std::uint64_t max_feed_bytes = 1 << 20;
  std::uint64_t max_package_bytes = std::uint64_t{512} << 20;
  // Unpacking stops before the disk holding the application gets fuller than this.
  std::uint64_t min_free_bytes = std::uint64_t{64} << 20;
};

// The build's feed, key and version with the running executable's folder; nothing when the build
// names no feed or no key, or when the executable cannot be found.
std::optional<UpdaterSettings> updater_settings_from_build();

// The feed URL for this platform.
std::string feed_url_for_platform(const std::string& url_template);

}  // namespace app_lib::updater
