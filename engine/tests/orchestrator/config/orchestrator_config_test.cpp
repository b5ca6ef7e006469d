/*
 * Checks the orchestrator's default settings: the data and cache folders worked out from an
 * Environment, the interval texts with their parsed durations, and the generated transient secret.
 * FakeEnvironment supplies the variables and the password entry's home, which keeps the folder
 * rules independent of the machine. One test reads the real HOME and is skipped when there is
 * none.
 */
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "orchestrator/config/default_dirs.hpp"
#include "orchestrator/config/environment.hpp"
#include "orchestrator/config/orchestrator_config.hpp"
#include "orchestrator/config/transient_secret.hpp"
#include "base/duration.hpp"

namespace corvane::orchestrator::config {
namespace {

namespace fs = std::filesystem;

// Keeps an unset variable apart from an empty one: the first gives no value, the second an empty
// string. The cases below need both.
class FakeEnvironment final : public Environment {
 public:
  FakeEnvironment(std::map<std::string, std::string> variables, std::optional<fs::path> password_home)
      : variables_(std::move(variables)), password_home_(std::move(password_home)) {}

  std::optional<std::string> variable(std::string_view name) const override {
    // The map compares plain strings, so the view has to be copied into one for the lookup.
    auto found = variables_.find(std::string(name));
    if (found == variables_.end()) return std::nullopt;
    return found->second;
  }
  std::optional<fs::path> password_home() const override { return password_home_; }

 private:
  std::map<std::string, std::string> variables_;
  std::optional<fs::path> password_home_;
};

TEST(OrchestratorConfig, DefaultDirectoriesFollowTheXdgRules) {
  struct Case {
    const char* what;
    std::map<std::string, std::string> variables;
    std::optional<fs::path> password_home;
    fs::path data_dir;
    fs::path cache_dir;
  };
  // An absolute XDG folder wins over the home, while a relative or empty one is ignored. The home
  // is HOME, or the password entry when HOME is unset or empty. Without any home the result is
  // ./data and ./cache, even if absolute XDG folders are set.
  const std::vector<Case> cases{
      {"home, no XDG", {{"HOME", "/home/ada"}}, "/home/pw", "/home/ada/.local/share/corvane", "/home/ada/.cache/corvane"},
      {"absolute XDG",
       {{"HOME", "/home/ada"}, {"XDG_DATA_HOME", "/srv/data"}, {"XDG_CACHE_HOME", "/srv/cache"}},
       std::nullopt,
       "/srv/data/corvane",
       "/srv/cache/corvane"},
      {"relative XDG",
       {{"HOME", "/home/ada"}, {"XDG_DATA_HOME", "data"}, {"XDG_CACHE_HOME", "./cache"}},
       std::nullopt,
       "/home/ada/.local/share/corvane",
       "/home/ada/.cache/corvane"},
      {"empty XDG",
       {{"HOME", "/home/ada"}, {"XDG_DATA_HOME", ""}, {"XDG_CACHE_HOME", ""}},
       std::nullopt,
       "/home/ada/.local/share/corvane",
       "/home/ada/.cache/corvane"},
      {"no HOME, password entry", {}, "/home/pw", "/home/pw/.local/share/corvane", "/home/pw/.cache/corvane"},
      {"empty HOME, password entry", {{"HOME", ""}}, "/home/pw", "/home/pw/.local/share/corvane", "/home/pw/.cache/corvane"},
      {"no home at all, XDG set",
       {{"XDG_DATA_HOME", "/srv/data"}, {"XDG_CACHE_HOME", "/srv/cache"}},
       std::nullopt,
       "./data",
       "./cache"},
      {"empty password entry", {}, fs::path(), "./data", "./cache"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    const FakeEnvironment environment(test.variables, test.password_home);
    EXPECT_EQ(default_data_dir(environment), test.data_dir);
    EXPECT_EQ(default_cache_dir(environment), test.cache_dir);
    // The assembled config must agree with the two separate functions.
    const OrchestratorConfig config = OrchestratorConfig::defaults(environment);
    EXPECT_EQ(config.data_dir, test.data_dir);
    EXPECT_EQ(config.cache_dir, test.cache_dir);
  }
}

TEST(OrchestratorConfig, DefaultsOfTheLoopsAndLimits) {
  const OrchestratorConfig config = OrchestratorConfig::defaults(FakeEnvironment({{"HOME", "/home/ada"}}, std::nullopt));
  EXPECT_EQ(config.reconcile_interval, "5s");
  EXPECT_EQ(config.manifest_refresh_interval, "5m");
  EXPECT_EQ(config.ip_check_interval, "5s");
  EXPECT_EQ(config.forced_shutdown_timeout, "30s");
  EXPECT_EQ(config.max_parallel_downloads, 3u);
  // The config keeps the interval as text and parses it on request, so "5m" comes out as five
  // minutes.
  EXPECT_EQ(config.manifest_refresh_interval_duration().value(), std::chrono::minutes(5));
  EXPECT_EQ(config.ip_check_interval_duration().value(), std::chrono::seconds(5));
}

TEST(OrchestratorConfig, IntervalsThatDoNotParseGiveTheParsersError) {
  OrchestratorConfig config;
  config.manifest_refresh_interval = "often";
  // A fraction is valid: 1.5s gives 1500 milliseconds.
  config.ip_check_interval = "1.5s";
  // Compared with the parser's own error for the same text, so its wording is not fixed here.
  EXPECT_EQ(config.manifest_refresh_interval_duration().error(), base::parse_duration("often").error());
  EXPECT_EQ(config.ip_check_interval_duration().value(), std::chrono::milliseconds(1500));
}

TEST(OrchestratorConfig, TheProcessEnvironmentReadsHome) {
  const auto home = process_environment().variable("HOME");
  if (!home || home->empty()) GTEST_SKIP() << "HOME is not set";
  // Called without an environment, home_dir must agree with the HOME of the process.
  EXPECT_EQ(home_dir(), fs::path(*home));
}

TEST(TransientSecret, IsAVersionFourUuidAndDiffersBetweenDraws) {
  std::set<std::string> seen;
  for (int i = 0; i < 2; ++i) {
    const std::string secret = generate_transient_secret();
    ASSERT_EQ(secret.size(), 36u) << secret;
    // Positions count from 1, hence the subtraction: the dashes of a UUID are at indexes 8, 13, 18
    // and 23.
    for (std::size_t position : {9u, 14u, 19u, 24u}) EXPECT_EQ(secret[position - 1], '-') << secret;
    // The 15th character, which opens the third group, is the version digit.
    EXPECT_EQ(secret[15 - 1], '4') << secret;
    EXPECT_EQ(secret.find_first_not_of("0123456789abcdef-"), std::string::npos) << secret;
    seen.insert(secret);
  }
  // A set drops repeats, so two entries mean that the two draws differed.
  EXPECT_EQ(seen.size(), 2u);
}

}  // namespace
}  // namespace corvane::orchestrator::config
