/*
 * Gathers the compiled-in configuration, the embedded assets and the resource directory, or fails
 * if the executable's link cannot be read.
 */
#include "shell/app_context.hpp"

#include <system_error>

#include <fmt/format.h>

namespace app_lib {

tl::expected<AppContext, std::string> build_app_context() {
  std::error_code error;
  const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return tl::unexpected(fmt::format("cannot find the executable: {}", error.message()));
  AppContext context;
  context.config = &app_config();
  context.assets = embedded_assets();
  // /opt/x/bin/app gives /opt/x/lib/corvane, worked out on the text alone without touching the
  // disk.
  context.resource_dir = (executable.parent_path() / ".." / "lib" / "corvane").lexically_normal();
  return context;
}

}  // namespace app_lib
