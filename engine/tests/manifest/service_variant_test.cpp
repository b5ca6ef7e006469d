/*
 * Checks reading a ServiceVariant from JSON or YAML and writing it back as JSON. Reading is tested
 * from two sides: a type-specific part that does not fit leaves the config unset without an error,
 * while a broken source, resources, health_check or restart fails the whole read with an exact
 * message. The writing test feeds its own output to the reader, so a change to either direction
 * has to keep both in step.
 */
#include <string>

#include <gtest/gtest.h>

#include "manifest/service_variant.hpp"
#include "manifest_test_support.hpp"

namespace corvane::manifest {
namespace {

document::ReadResult<ServiceVariant> read_variant(Format format, std::string_view text) {
  return read_text(format, text, read_service_variant);
}

TEST(VariantReading, ABrokenTypeSpecificPartIsDroppedSilently) {
  struct Case {
    Format format;
    std::string text;
    ServiceVariant expected;
  };
  // Its config stays unset, so a case that expects it shows that the source survived while the
  // type-specific part was dropped.
  ServiceVariant source_only;
  source_only.source = "S";
  ServiceVariant static_variant;
  static_variant.config = StaticConfig{8080};

  // A null part reads as absent. The type is matched by exact case, a quoted port does not count
  // as a number, and a repeated `type` drops the config where a repeated `source` would be an
  // error. Key order is free, and `env` beside a static type is ignored. In YAML, `type: 1`
  // selects the static config.
  const Case cases[] = {
      {Format::Json, "{}", ServiceVariant{}},
      {Format::Json, R"({"source": null, "resources": null, "health_check": null, "restart": null})", ServiceVariant{}},
      {Format::Json, R"({"source": "S", "port": 8080})", source_only},
      {Format::Json, R"({"source": "S", "type": "static"})", source_only},
      {Format::Json, R"({"source": "S", "type": "Static", "port": 8080})", source_only},
      {Format::Json, R"({"source": "S", "type": "binary", "env": {"A": 1}})", source_only},
      {Format::Json, R"({"source": "S", "type": "binary", "type": "static"})", source_only},
      {Format::Json, R"({"port": 8080, "type": "static", "env": {"A": "1"}})", static_variant},
      {Format::Yaml, "source: S\ntype: static\nport: \"8080\"\n", source_only},
      {Format::Yaml, "source:\nresources:\n", ServiceVariant{}},
      {Format::Yaml, "type: 1\nport: 8080\n", static_variant},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto read = read_variant(c.format, c.text);
    ASSERT_TRUE(read) << read.error().to_string();
    EXPECT_EQ(*read, c.expected);
  }
}

TEST(VariantReading, RefusesBrokenNamedParts) {
  struct Case {
    Format format;
    std::string text;
    std::string message;
  };
  // An empty health_check fails for want of its method, although a null one reads as absent.
  // Retries of -1 are a bad value for an unsigned field, while a text for cpu is a bad type.
  const Case cases[] = {
      {Format::Json, R"({"source": "a", "source": "b"})", "duplicate field `source`"},
      {Format::Json, R"({"restart": {}, "restart": {}})", "duplicate field `restart`"},
      {Format::Json, R"("linux")", "invalid type: string \"linux\", expected struct ServiceVariant"},
      {Format::Json, R"(["S"])", "invalid type: sequence, expected struct ServiceVariant"},
      {Format::Json, R"({"health_check": {"method": "tcp", "retries": -1}})", "invalid value: integer `-1`, expected u32"},
      {Format::Json, R"({"health_check": {}})", "missing field `method`"},
      {Format::Json, R"({"resources": {"cpu": "x"}})", "invalid type: string \"x\", expected f32"},
      {Format::Json, R"({"source": 1})", "invalid type: integer `1`, expected a string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(failure_message(read_variant(c.format, c.text)), c.message);
  }
}

TEST(VariantWriting, WritesPresentPartsThenTheTypeSpecificEntries) {
  ServiceVariant restart_only;
  // A default RestartConfig is written with all its values, not as an empty object.
  restart_only.restart = RestartConfig{};
  ServiceVariant full;
  full.source = "S";
  full.resources = ResourceConfig{"1GB", std::nullopt, std::nullopt};
  full.health_check = HealthCheckConfig{};
  full.health_check->method = TcpCheck{};
  full.restart = RestartConfig{RestartMode::Always};
  // The unset first member gets no key in the JSON, while the empty env and args are still written
  // as {} and [].
  full.config = BinaryConfig{std::nullopt, "app", {}, {}};

  struct Case {
    ServiceVariant variant;
    std::string json;
  };
  const Case cases[] = {
      {ServiceVariant{}, "{}"},
      {restart_only, R"({"restart":{"mode":"limited","attempts":3,"delay":"15s","max_delay":"5m"}})"},
      {full,
       R"({"source":"S","resources":{"memory":"1GB"},)"
       R"("health_check":{"method":"tcp","delay":"0s","interval":"10s","timeout":"3s","retries":3},)"
       R"("restart":{"mode":"always","attempts":3,"delay":"15s","max_delay":"5m"},)"
       R"("type":"binary","binary":"app","env":{},"args":[]})"},
  };
  for (const Case& c : cases) {
    const std::string written = json_of(write_service_variant, c.variant);
    EXPECT_EQ(written, c.json);
    auto read = read_variant(Format::Json, written);
    ASSERT_TRUE(read) << read.error().to_string();
    EXPECT_EQ(*read, c.variant);
  }
}

}  // namespace
}  // namespace corvane::manifest
