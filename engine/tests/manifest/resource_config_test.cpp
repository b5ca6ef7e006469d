/*
 * Checks reading and writing of a service's resource settings: memory, cpu and disk, each of them
 * optional. JSON and YAML texts go through the same reader and are compared either with a
 * ResourceConfig value or with the exact error message. Writing is compared as JSON text, which
 * also fixes the key order.
 */
#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "manifest/resource_config.hpp"
#include "manifest_test_support.hpp"

namespace corvane::manifest {
namespace {

// Binds the resource reader to the shared text helper, so the tables need to supply only a format
// and a text.
document::ReadResult<ResourceConfig> read_resources(Format format, std::string_view text) {
  return read_text(format, text, read_resource_config);
}

TEST(ResourceReading, ReadsEachSettingOnItsOwn) {
  struct Case {
    Format format;
    std::string text;
    ResourceConfig expected;
  };
  // Null and absent both give an unset value, and the unknown `gpu` key is ignored. The cpu
  // numbers 0.5, 1 and 1.5 are exact in binary, so comparing floats with == is sound here.
  const Case cases[] = {
      {Format::Json, "{}", ResourceConfig{}},
      {Format::Json, R"({"cpu": 1})", ResourceConfig{std::nullopt, 1.0f, std::nullopt}},
      {Format::Json, R"({"disk": "1GB", "cpu": 0.5, "memory": "512MB", "gpu": 1})", ResourceConfig{"512MB", 0.5f, "1GB"}},
      {Format::Json, R"({"memory": null, "cpu": null, "disk": null})", ResourceConfig{}},
      {Format::Yaml, "memory: 512\ncpu: 1.5\ndisk: ~\n", ResourceConfig{"512", 1.5f, std::nullopt}},
      {Format::Yaml, "cpu:\n", ResourceConfig{}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto read = read_resources(c.format, c.text);
    ASSERT_TRUE(read) << read.error().to_string();
    EXPECT_EQ(*read, c.expected);
  }
}

TEST(ResourceReading, RefusesWithTheReadersMessages) {
  struct Case {
    Format format;
    std::string text;
    std::string message;
  };
  // A plain `512` is refused as memory in JSON, yet the YAML row in the test above reads it as the
  // string "512". Cpu is strict in both formats: a quoted number is not converted.
  const Case cases[] = {
      {Format::Json, "null", "invalid type: null, expected struct ResourceConfig"},
      {Format::Json, R"("1GB")", "invalid type: string \"1GB\", expected struct ResourceConfig"},
      {Format::Json, R"(["1GB", 2, null])", "invalid type: sequence, expected struct ResourceConfig"},
      {Format::Yaml, "- 1GB\n", "invalid type: sequence, expected struct ResourceConfig"},
      {Format::Json, R"({"memory": 512})", "invalid type: integer `512`, expected a string"},
      {Format::Json, R"({"cpu": "1"})", "invalid type: string \"1\", expected f32"},
      {Format::Json, R"({"disk": "1GB", "disk": "2GB"})", "duplicate field `disk`"},
      {Format::Yaml, "cpu: \"0.5\"\n", "invalid type: string \"0.5\", expected f32"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(failure_message(read_resources(c.format, c.text)), c.message);
  }
}

TEST(ResourceWriting, WritesSetValuesInOrderAndCpuAsA32BitFloat) {
  struct Case {
    ResourceConfig resources;
    std::string json;
  };
  // 0.1f must come out as 0.1. Widened to a double first, it would print as a longer number near
  // 0.100000001.
  const Case cases[] = {
      {ResourceConfig{}, "{}"},
      {ResourceConfig{std::nullopt, 1.0f, std::nullopt}, R"({"cpu":1.0})"},
      {ResourceConfig{"512MB", 0.1f, "1GB"}, R"({"memory":"512MB","cpu":0.1,"disk":"1GB"})"},
      // No JSON number stands for these, and null would not read back as a number.
      {ResourceConfig{"1GB", std::numeric_limits<float>::infinity(), std::nullopt}, R"({"memory":"1GB"})"},
      {ResourceConfig{std::nullopt, std::nanf(""), "1GB"}, R"({"disk":"1GB"})"},
  };
  for (const Case& c : cases) EXPECT_EQ(json_of(write_resource_config, c.resources), c.json);
}

}  // namespace
}  // namespace corvane::manifest
