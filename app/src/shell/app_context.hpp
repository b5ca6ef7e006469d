#pragma once
// What the shell is built from: the compiled-in configuration, the embedded UI and the resource
// directory. Built once, before the window exists.

#include <filesystem>
#include <span>
#include <string>

#include <tl/expected.hpp>

#include "shell/app_config.hpp"
#include "shell/embedded_asset.hpp"

namespace app_lib {

struct AppContext {
  const AppConfig* config = nullptr;
  std::span<const EmbeddedAsset> assets;
  // <executable>/../lib/corvane, absolute.
  std::filesystem::path resource_dir;
};

// Fails when the executable's own path cannot be read.
tl::expected<AppContext, std::string> build_app_context();

}  // namespace app_lib
