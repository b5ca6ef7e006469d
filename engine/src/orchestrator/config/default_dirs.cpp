/*
 * Places the data and cache directories by one shared rule that differs only in the variable, the
 * folder under the home directory and the fallback name.
 */
#include "orchestrator/config/default_dirs.hpp"

#include <optional>
#include <string_view>

namespace corvane::orchestrator::config {

namespace {

// An unset, empty or relative variable is ignored.
std::optional<std::filesystem::path> absolute_variable(const Environment& environment, std::string_view name) {
  auto value = environment.variable(name);
  if (!value || value->empty()) return std::nullopt;
  std::filesystem::path path(*value);
  // A relative value would change meaning with the working directory, so it counts as unset.
  if (!path.is_absolute()) return std::nullopt;
  return path;
}

std::filesystem::path user_dir(const Environment& environment, std::string_view variable,
                               const std::filesystem::path& under_home, std::string_view fallback,
                               std::string_view application) {
  // The home directory is checked before the variable, so without one even an absolute variable
  // has no effect, and the fallback path carries no application name.
  const auto home = home_dir(environment);
  if (!home) return std::filesystem::path(".") / fallback;
  const auto base = absolute_variable(environment, variable);
  // For the application corvane, a base of /x gives /x/corvane; with no usable variable, a home of
  // /home/u gives /home/u/.local/share/corvane for data.
  return (base ? *base : *home / under_home) / application;
}

}  // namespace

std::filesystem::path default_data_dir(const Environment& environment, std::string_view application) {
  return user_dir(environment, "XDG_DATA_HOME", std::filesystem::path(".local") / "share", "data", application);
}

std::filesystem::path default_cache_dir(const Environment& environment, std::string_view application) {
  return user_dir(environment, "XDG_CACHE_HOME", ".cache", "cache", application);
}

}  // namespace corvane::orchestrator::config
