/*
 * Checks overrides that change the env and args of services by name. An override is read from
 * JSON, then applied either to a single service or, through a map of names, to a whole manifest;
 * in both cases the target is changed in place. Two strategies, one for env and one for args,
 * decide between merging and replacing. The remaining tests cover the text form: what is read,
 * what is refused, and that written overrides read back equal.
 */
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "log/capture_sink.hpp"
#include "manifest/manifest.hpp"
#include "manifest/service_overrides.hpp"
#include "manifest_test_support.hpp"

namespace corvane::manifest {
namespace {

using Env = std::map<std::string, std::string>;
using Args = std::vector<std::string>;

// A text that does not read is reported with its content, and the test goes on with an override
// that has no env or args and merges both, which would change nothing.
ServiceOverride override_from(std::string_view json) {
  auto read = read_text(Format::Json, json, read_service_override);
  if (!read) ADD_FAILURE() << json << ": " << read.error().to_string();
  return read.value_or(ServiceOverride{});
}

// Builds the same service apart from env and args. Fields such as the name and the 30s interval
// differ from their defaults, so a comparison notices if an override disturbs or resets them.
Service binary_service(Env env, Args args) {
  Service service;
  service.name = "api";
  service.label = "API";
  service.source = "https://example.org/api.tar.gz";
  service.health_check.interval = "30s";
  service.config = BinaryConfig{8080, "bin/api", std::move(env), std::move(args)};
  return service;
}

TEST(ServiceOverride, MergesOrReplacesEnvAndArgsOfABinaryService) {
  struct Case {
    std::string service_override;
    Env env;
    Args args;
  };
  // Merging env keeps A, replaces B's 2 with 3 and adds C. Merging args appends without removing
  // repeats: `-a` followed by `-b`, `-a` gives three arguments. An override that says "replace"
  // but has no env or args of its own empties the service's, since an absent list or map reads as
  // empty.
  const Case cases[] = {
      {R"({})", {{"A", "1"}, {"B", "2"}}, {"-a"}},
      {R"({"env": {"B": "3", "C": "4"}, "args": ["-b", "-a"]})", {{"A", "1"}, {"B", "3"}, {"C", "4"}}, {"-a", "-b", "-a"}},
      {R"({"env": {"B": "3", "C": "4"}, "env_merge_strategy": "replace",
           "args": ["-b", "-a"], "args_merge_strategy": "replace"})",
       {{"B", "3"}, {"C", "4"}}, {"-b", "-a"}},
      {R"({"env_merge_strategy": "replace"})", {}, {"-a"}},
      {R"({"args_merge_strategy": "replace"})", {{"A", "1"}, {"B", "2"}}, {}},
      // Keys compare exactly: b is not B.
      {R"({"env": {"b": "3"}})", {{"A", "1"}, {"B", "2"}, {"b", "3"}}, {"-a"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.service_override);
    // Built anew for each row, because override_with changes the service and one row's result
    // would leak into the next.
    Service service = binary_service({{"A", "1"}, {"B", "2"}}, {"-a"});
    ASSERT_TRUE(service.override_with(override_from(c.service_override)));
    EXPECT_EQ(service, binary_service(c.env, c.args)) << "only env and args change";
  }
}

// With nothing to merge into, both strategies must agree.
TEST(ServiceOverride, AnEmptyEnvEndsWithTheOverridesEnvUnderEitherStrategy) {
  for (const char* strategy : {"merge", "replace"}) {
    SCOPED_TRACE(strategy);
    // The text goes through fmt, so doubled braces stand for single literal ones and the lone `{}`
    // takes the strategy.
    const ServiceOverride service_override =
        override_from(fmt::format(R"({{"env": {{"K": "v"}}, "env_merge_strategy": "{}"}})", strategy));
    EXPECT_EQ(service_override.apply_env({}), (Env{{"K", "v"}}));
  }
}

// Of the four overrides only `api` takes effect. `API` differs in case and `missing` has no
// service, and both are passed over without an error or a warning. `site` exists but is static, so
// it is left unchanged and reported.
TEST(ManifestOverride, AppliesByExactNameOnlyAndWarnsForStaticServices) {
  Manifest manifest;
  manifest.version = "1";
  manifest.services["api"] = binary_service({}, {});
  Service site;
  site.name = "site";
  site.source = "S";
  site.config = StaticConfig{3000};
  // The manifest holds a copy, so the local `site` stays as it was and serves as the expected
  // value later.
  manifest.services["site"] = site;

  ServiceOverrides overrides;
  overrides.services["api"] = override_from(R"({"env": {"MODE": "dev"}})");
  overrides.services["API"] = override_from(R"({"env": {"CASE": "upper"}})");
  overrides.services["missing"] = override_from(R"({"args": ["-x"]})");
  overrides.services["site"] = override_from(R"({"env": {"MODE": "dev"}})");

  // The sink has to exist before the overrides are applied, or the warning would be logged without
  // being captured.
  log::CaptureSink capture;
  ASSERT_TRUE(manifest.override_with(overrides));

  // Exactly one entry shows that the env of `API` did not find its way into `api`.
  EXPECT_EQ(manifest.services.at("api").config.as_binary()->env, (Env{{"MODE", "dev"}}));
  EXPECT_EQ(manifest.services.at("site"), site);
  const auto events = capture.events();
  // Stops the test if there is no event, so that reading events[0] below stays within bounds.
  ASSERT_EQ(events.size(), 1u) << "only the static service is reported";
  EXPECT_EQ(events[0].level, log::Level::Warn);
  EXPECT_EQ(events[0].target, "corvane::manifest::service");
  EXPECT_EQ(events[0].message, "Service overrides do not apply to Static services (service: site)");
  EXPECT_TRUE(events[0].fields.empty());
}

TEST(ServiceOverridesReading, ReadsTheNameMapAndKeepsTheLaterOfARepeatedName) {
  // The second `web` replaces the first as a whole: its args are just "second", not both. Unknown
  // keys are dropped, however deeply nested their values are.
  auto read = service_overrides_from_json(R"({
      "web": {"args": ["first"]},
      "db": {"env": {"A": "1"}, "env_merge_strategy": "replace", "unknown": [1, {"x": null}]},
      "web": {"args": ["second"], "args_merge_strategy": "replace"}})");
  ASSERT_TRUE(read) << read.error().to_string();
  ASSERT_EQ(read->services.size(), 2u);
  // The fields are, in order, env, its strategy, args and its strategy. Merge is the default where
  // the text names none.
  EXPECT_EQ(read->services.at("web"), (ServiceOverride{{}, MergeStrategy::Merge, {"second"}, MergeStrategy::Replace}));
  EXPECT_EQ(read->services.at("db"), (ServiceOverride{{{"A", "1"}}, MergeStrategy::Replace, {}, MergeStrategy::Merge}));

  auto empty = service_overrides_from_json("{}");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->services.empty());
}

TEST(ServiceOverridesReading, RefusesValuesOfTheWrongShape) {
  struct Case {
    std::string text;
    std::string message;
  };
  // A repeated service name is accepted, but a repeated key inside one override is an error, even
  // with equal values. An array is refused although its elements follow the field order.
  const Case cases[] = {
      {R"(["web"])", "invalid type: sequence, expected struct ServiceOverrides"},
      {R"("web")", R"(invalid type: string "web", expected struct ServiceOverrides)"},
      {R"(null)", "invalid type: null, expected struct ServiceOverrides"},
      {R"({"web": "x"})", R"(invalid type: string "x", expected struct ServiceOverride)"},
      {R"({"web": 1})", "invalid type: integer `1`, expected struct ServiceOverride"},
      {R"({"web": true})", "invalid type: boolean `true`, expected struct ServiceOverride"},
      {R"({"web": null})", "invalid type: null, expected struct ServiceOverride"},
      {R"({"web": [{}, "merge", [], "merge"]})", "invalid type: sequence, expected struct ServiceOverride"},
      {R"({"web": {"env": {}, "env": {}}})", "duplicate field `env`"},
      {R"({"web": {"args": [], "args_merge_strategy": "merge", "args_merge_strategy": "merge"}})",
       "duplicate field `args_merge_strategy`"},
      {R"({"web": {"env_merge_strategy": "Replace"}})", "unknown variant `Replace`, expected `merge` or `replace`"},
      {R"({"web": {"args_merge_strategy": "append"}})", "unknown variant `append`, expected `merge` or `replace`"},
      {R"({"web": {"env": {"A": 1}}})", "invalid type: integer `1`, expected a string"},
      {R"({"web": {"args": ["-a", false]}})", "invalid type: boolean `false`, expected a string"},
      {R"({"web": {"env": ["A"]}})", "invalid type: sequence, expected a map"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(failure_message(service_overrides_from_json(c.text)), c.message);
  }
}

TEST(ServiceOverridesWriting, WritesAllFourKeysInOrderAndReadsBack) {
  auto empty = override_from("{}");
  // Empty collections and default strategies are written out too, so the text shows how an
  // override will act without knowledge of the defaults.
  EXPECT_EQ(json_of(write_service_override, empty),
            R"({"env":{},"env_merge_strategy":"merge","args":[],"args_merge_strategy":"merge"})");

  ServiceOverrides overrides;
  // No fmt is involved here, so both pairs of braces are part of the value and must survive
  // writing and reading unchanged.
  overrides.services["web"] = {{{"A", "{{HostLanIp}}"}}, MergeStrategy::Replace, {"-a", "-a"}, MergeStrategy::Merge};
  overrides.services["db"] = empty;
  const std::string text = to_json(overrides);
  // `db` comes first although `web` was added first: the output follows the names' order, not the
  // order of insertion.
  EXPECT_EQ(text,
            R"({"db":{"env":{},"env_merge_strategy":"merge","args":[],"args_merge_strategy":"merge"},)"
            R"("web":{"env":{"A":"{{HostLanIp}}"},"env_merge_strategy":"replace","args":["-a","-a"],)"
            R"("args_merge_strategy":"merge"}})");
  auto back = service_overrides_from_json(text);
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(*back, overrides);
}

}  // namespace
}  // namespace corvane::manifest
