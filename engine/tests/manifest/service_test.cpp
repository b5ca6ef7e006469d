/*
 * Checks a whole service read from JSON or YAML, the JSON written from it, and the conversion of
 * its shutdown timeout to a duration. Reading goes through the common keys in document order, then
 * looks for the required ones, and turns to the type-specific part last; the failure table depends
 * on that order. The writing tests compare complete texts, so they fix key order and defaults as
 * well as which optional keys disappear.
 */
#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "manifest/service.hpp"
#include "manifest_test_support.hpp"

namespace corvane::manifest {
namespace {

using namespace std::chrono_literals;

// The run of keys a service writes when none of them was set. It begins and ends without a comma,
// so the tests add their own around it: description goes before it, and depends_on, variants and
// the type-specific keys go after. Changing a default or its place in the order means changing
// this text.
constexpr const char* kDefaultsWritten =
    R"("resources":{},)"
    R"("health_check":{"method":"http","endpoint":"/health","delay":"0s","interval":"10s","timeout":"3s","retries":3},)"
    R"("restart":{"mode":"limited","attempts":3,"delay":"15s","max_delay":"5m"},)"
    R"("shutdown_timeout":"5s")";

TEST(ServiceReading, GivesEveryAbsentFieldItsDefaultAndWritesInOrder) {
  // The keys are given in reverse on purpose of comparison: the text below still begins with name,
  // label and source.
  auto service = read_service_text(Format::Json, R"({"type": "binary", "source": "S", "label": "L"})");
  ASSERT_TRUE(service) << service.error().to_string();
  Service expected;
  expected.label = "L";
  expected.source = "S";
  // This compares against a default Service, so it would follow a changed default unnoticed. The
  // text comparison below is what fixes the actual values.
  EXPECT_EQ(*service, expected);
  EXPECT_EQ(json_of(write_service, *service),
            std::string(R"({"name":"","label":"L","source":"S",)") + kDefaultsWritten +
                R"(,"type":"binary","env":{},"args":[]})");
}

TEST(ServiceReading, WritesOptionalKeysOnlyWhenPresentAndDropsUnknownOnes) {
  auto service = read_service_text(Format::Json, R"({
      "extra": {"deep": [1, {"x": null}]}, "label": "L", "description": "D", "source": "S",
      "type": "static", "port": 80, "variants": {}, "depends_on": ["db", "db"], "binry": "x"})");
  ASSERT_TRUE(service) << service.error().to_string();
  // Repeated dependencies are kept, not reduced to one.
  EXPECT_EQ(service->depends_on, (std::vector<std::string>{"db", "db"}));
  // An empty variants map counts as present and is written as `{}`, unlike a missing one.
  EXPECT_EQ(json_of(write_service, *service),
            std::string(R"({"name":"","label":"L","description":"D","source":"S",)") + kDefaultsWritten +
                R"(,"depends_on":["db","db"],"variants":{},"type":"static","port":80,"root_path":"/",)"
                R"("index_file":"index.html","spa_mode":false,"runtime_config":{}})");

  // An empty depends_on is enough to make its key vanish, but variants has to be reset, since a
  // cleared map would still be written.
  service->depends_on.clear();
  service->variants.reset();
  service->description.reset();
  EXPECT_EQ(json_of(write_service, *service),
            std::string(R"({"name":"","label":"L","source":"S",)") + kDefaultsWritten +
                R"(,"type":"static","port":80,"root_path":"/","index_file":"index.html","spa_mode":false,"runtime_config":{}})");
}

// Plain YAML scalars become strings in the common fields, so `1.0` and `true` keep their spelling.
// An empty value gives an empty label, an empty list, or default restart and resources settings.
// The tilde depends on the field: it means absent for description but is ordinary text for
// shutdown_timeout.
TEST(ServiceReading, YamlNullWordsAndEmptyValuesFollowEachFieldsRule) {
  auto service = read_service_text(Format::Yaml,
                                   "name: 1.0\n"
                                   "label:\n"
                                   "source: true\n"
                                   "description: ~\n"
                                   "variants:\n"
                                   "depends_on:\n"
                                   "shutdown_timeout: ~\n"
                                   "restart:\n"
                                   "resources:\n"
                                   "type: binary\n");
  ASSERT_TRUE(service) << service.error().to_string();
  Service expected;
  expected.name = "1.0";
  expected.source = "true";
  expected.shutdown_timeout = "~";
  EXPECT_EQ(*service, expected);
  // "~" is not a duration, so the fallback of five seconds applies although the text itself is
  // kept.
  EXPECT_EQ(service->shutdown_timeout_duration(), 5s);

  // In JSON, null means absent for these two optional fields. The label is required but may be
  // empty.
  auto with_null = read_service_text(Format::Json,
                                     R"({"label": "", "source": "S", "description": null, "variants": null, "type": 0})");
  ASSERT_TRUE(with_null) << with_null.error().to_string();
  EXPECT_EQ(with_null->description, std::nullopt);
  EXPECT_EQ(with_null->variants, std::nullopt);
}

TEST(ServiceReading, ReportsTheFirstFailureInItsOrder) {
  struct Case {
    Format format;
    std::string text;
    std::string message;
  };
  // In the row with type "bogus" and restart mode "x", the bad type stands first, yet the mode is
  // reported, because the type is judged last. An empty YAML value does not help health_check:
  // once the key is there, `method` is required. An empty `resources:` is accepted in the test
  // above, but an explicit tilde is refused here.
  const Case cases[] = {
      {Format::Json, "{}", "missing field `label`"},
      {Format::Json, R"({"source": "S", "type": "binary"})", "missing field `label`"},
      // The type-specific part is read only after both required keys are there.
      {Format::Json, R"({"label": "L"})", "missing field `source`"},
      {Format::Json, R"({"label": "L", "type": "bogus"})", "missing field `source`"},
      {Format::Json, R"({"label": "L", "source": "S"})", "missing field `type`"},
      // Value failures and repeated keys come first, in document order.
      {Format::Json, R"({"type": "bogus", "restart": {"mode": "x"}})",
       "unknown variant `x`, expected one of `never`, `limited`, `always`"},
      {Format::Json, R"({"label": "L", "label": "L", "source": 5})", "duplicate field `label`"},
      {Format::Json, R"({"source": 5, "label": "L", "label": "L"})", "invalid type: integer `5`, expected a string"},
      {Format::Json, R"({"label": 1})", "invalid type: integer `1`, expected a string"},
      {Format::Json, R"({"depends_on": null})", "invalid type: null, expected a sequence"},
      {Format::Json, R"({"depends_on": ["a", 1]})", "invalid type: integer `1`, expected a string"},
      {Format::Json, R"({"shutdown_timeout": null})", "invalid type: null, expected a string"},
      {Format::Json, R"({"resources": null})", "invalid type: null, expected struct ResourceConfig"},
      {Format::Json, R"({"health_check": null})", "invalid type: null, expected struct HealthCheckConfig"},
      {Format::Json, R"({"restart": null})", "invalid type: null, expected struct RestartConfig"},
      {Format::Json, R"({"variants": []})", "invalid type: sequence, expected a map"},
      {Format::Json, R"("web")", "invalid type: string \"web\", expected struct Service"},
      {Format::Json, "8080", "invalid type: integer `8080`, expected struct Service"},
      {Format::Json, R"(["L", "S"])", "invalid type: sequence, expected struct Service"},
      {Format::Json, "null", "invalid type: null, expected struct Service"},
      {Format::Yaml, "depends_on: ~\n", "invalid type: null, expected a sequence"},
      {Format::Yaml, "label: L\nsource: S\nhealth_check:\ntype: binary\n", "missing field `method`"},
      {Format::Yaml, "label: L\nsource: S\nresources: ~\n", "invalid type: null, expected struct ResourceConfig"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(failure_message(read_service_text(c.format, c.text)), c.message);
  }
}

// A key with no value and a key with `{}` both give a variant that sets nothing, and both stay in
// the map.
TEST(ServiceReading, ReadsVariantsOfEveryShape) {
  auto service = read_service_text(Format::Yaml,
                                   "label: L\n"
                                   "source: S\n"
                                   "type: binary\n"
                                   "variants:\n"
                                   "  empty:\n"
                                   "  linux: {}\n"
                                   "  linux-amd64:\n"
                                   "    restart: {mode: never}\n"
                                   "    type: binary\n"
                                   "    binary: app\n");
  ASSERT_TRUE(service) << service.error().to_string();
  ASSERT_TRUE(service->variants);
  ServiceVariant amd64;
  // Only the mode was given, so the remaining restart settings are defaults. A variant's part is a
  // complete config and not a list of changes.
  amd64.restart = RestartConfig{RestartMode::Never};
  amd64.config = BinaryConfig{std::nullopt, "app", {}, {}};
  EXPECT_EQ(*service->variants,
            (std::map<std::string, ServiceVariant>{{"empty", {}}, {"linux", {}}, {"linux-amd64", amd64}}));
}

TEST(Service, ShutdownTimeoutFallsBackToFiveSeconds) {
  struct Case {
    const char* text;
    // Nanoseconds can hold 250ms as well as whole seconds and minutes without rounding.
    std::chrono::nanoseconds expected;
  };
  // "90" has no unit and falls back to 5s instead of meaning 90 seconds, while a bare "0" is
  // accepted. Zero is a real result and does not trigger the fallback. Parts add up: "1m 30s" is
  // 60 + 30 = 90 seconds.
  const Case cases[] = {
      {"", 5s}, {"0", 0s}, {"0s", 0s}, {"90", 5s}, {"2m", 120s}, {"1m 30s", 90s}, {"soon", 5s}, {"250ms", 250ms},
  };
  for (const Case& c : cases) {
    Service service;
    service.shutdown_timeout = c.text;
    EXPECT_EQ(service.shutdown_timeout_duration(), c.expected) << '"' << c.text << '"';
  }
}

}  // namespace
}  // namespace corvane::manifest
