#pragma once
// What the engine's defaults read from the process's surroundings: environment variables and the
// user's home directory. Behind an interface so that tests give their own values instead of
// calling setenv while other threads read the environment.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::orchestrator::config {

class Environment {
 public:
  virtual ~Environment() = default;

  // The variable's value; none when it is unset.
  virtual std::optional<std::string> variable(std::string_view name) const = 0;
  // The home directory of the user entry of the process's real user id; none without one.
  virtual std::optional<std::filesystem::path> password_home() const = 0;
};

// The real environment and user database of this process.
const Environment& process_environment();

// $HOME when it is set and not empty, else the user entry's home directory when that is not empty.
std::optional<std::filesystem::path> home_dir(const Environment& environment = process_environment());

}  // namespace corvane::orchestrator::config
