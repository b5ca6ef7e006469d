/*
 * Checks which data and cache directories the embedded engine gets for a given set of variables
 * and a password-database home. Each table row fills a fake environment, which goes to
 * embedded_engine_config, and the result is compared with the row's two paths. The same
 * environment then goes to the engine's own defaults, so the test also notices a change in a
 * setting other than the two directories.
 */
#include "shell/engine_config.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

namespace {

class ShellEngineConfigEnvironment : public corvane::orchestrator::config::Environment {
 public:
  // The transparent comparator lets variable() search with a string_view without building a
  // std::string first.
  std::map<std::string, std::string, std::less<>> variables;
  std::optional<std::filesystem::path> password;

  std::optional<std::string> variable(std::string_view name) const override {
    const auto found = variables.find(name);
    // An unset variable is nullopt, while one set to empty text is returned as an empty string.
    // The "password database home" row depends on that difference being expressible: its HOME is
    // present but empty.
    if (found == variables.end()) return std::nullopt;
    return found->second;
  }
  std::optional<std::filesystem::path> password_home() const override { return password; }
};

TEST(ShellEmbeddedEngineConfig, UsesTheShellsOwnDirectoriesAndKeepsTheOtherDefaults) {
  struct Case {
    const char* name;
    std::map<std::string, std::string, std::less<>> variables;
    std::optional<std::filesystem::path> password;
    std::filesystem::path data_dir;
    std::filesystem::path cache_dir;
  };
  // A relative XDG value counts as unset: rel/data gives /home/u/.local/share again. Without a
  // home, even the absolute /xdg/data is passed over and both directories become relative, ./data
  // and ./cache.
  const Case cases[] = {
      {"home only", {{"HOME", "/home/u"}}, std::nullopt, "/home/u/.local/share/com.corvaneapp.corvane",
       "/home/u/.cache/com.corvaneapp.corvane"},
      {"absolute XDG folders",
       {{"HOME", "/home/u"}, {"XDG_DATA_HOME", "/xdg/data"}, {"XDG_CACHE_HOME", "/xdg/cache"}},
       std::nullopt,
       "/xdg/data/com.corvaneapp.corvane",
       "/xdg/cache/com.corvaneapp.corvane"},
      {"relative XDG folders are ignored",
       {{"HOME", "/home/u"}, {"XDG_DATA_HOME", "rel/data"}, {"XDG_CACHE_HOME", "rel/cache"}},
       std::nullopt,
       "/home/u/.local/share/com.corvaneapp.corvane",
       "/home/u/.cache/com.corvaneapp.corvane"},
      {"password database home", {{"HOME", ""}}, "/var/lib/u", "/var/lib/u/.local/share/com.corvaneapp.corvane",
       "/var/lib/u/.cache/com.corvaneapp.corvane"},
      {"no home at all", {{"XDG_DATA_HOME", "/xdg/data"}}, std::nullopt, "./data", "./cache"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    ShellEngineConfigEnvironment environment;
    environment.variables = test.variables;
    environment.password = test.password;
    const auto config = app_lib::embedded_engine_config(environment);
    EXPECT_EQ(config.data_dir, test.data_dir);
    EXPECT_EQ(config.cache_dir, test.cache_dir);
    // Only the two directories are overwritten in the defaults, so comparing the whole object
    // covers the remaining settings without naming them.
    auto expected = corvane::orchestrator::config::OrchestratorConfig::defaults(environment);
    expected.data_dir = test.data_dir;
    expected.cache_dir = test.cache_dir;
    EXPECT_EQ(config, expected);
  }
}

}  // namespace
