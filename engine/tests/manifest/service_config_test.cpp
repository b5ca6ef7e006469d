/*
 * Checks the part of a service that depends on its `type`: the keys of a binary or a static
 * service. That part has no object of its own but sits among the service's common keys, so each
 * text is completed with a label and a source and sent through the whole service reader. Results
 * are compared as ServiceConfig values or as exact error messages. Writing is tested separately,
 * with the entries wrapped in an object of their own.
 */
#include <string>

#include <gtest/gtest.h>

#include "manifest/service.hpp"
#include "manifest_test_support.hpp"

namespace corvane::manifest {
namespace {

// A service object whose common keys are given, so that only the type-specific part varies.
std::string service_json(const std::string& type_part) {
  // The comma is added only when something follows it. An empty part gives `{"label": "L",
  // "source": "S"}`, which is still valid JSON and lets a test leave out the type.
  return R"({"label": "L", "source": "S")" + (type_part.empty() ? "" : ", " + type_part) + "}";
}
// The part must consist of unindented lines, so that its keys land beside label and source in the
// same mapping.
std::string service_yaml(const std::string& type_part) { return "label: L\nsource: S\n" + type_part; }

std::string service_text(Format format, const std::string& type_part) {
  return format == Format::Json ? service_json(type_part) : service_yaml(type_part);
}

// The entries writer emits keys without braces, because in a service they follow the common keys.
// This wrapper opens and closes the object, and gives json_of a function of the shape it calls.
void write_config_object(document::JsonWriter& out, const ServiceConfig& config) {
  out.begin_object();
  write_service_config_entries(out, config);
  out.end_object();
}

struct ConfigCase {
  Format format;
  // For JSON, members without the outer braces; for YAML, whole lines at the top level.
  std::string type_part;
  ServiceConfig expected;
};

TEST(ServiceConfigReading, ReadsTheTypeSpecificPart) {
  const ConfigCase cases[] = {
      {Format::Json, R"("type": "binary")", BinaryConfig{}},
      {Format::Json, R"("port": 8080, "type": "static")", StaticConfig{8080, "/", "index.html", false, {}}},
      {Format::Json, R"("type": 1, "port": 80)", StaticConfig{80}},
      {Format::Json, R"("type": 0, "binary": "bin/app")", BinaryConfig{std::nullopt, "bin/app", {}, {}}},
      {Format::Json, R"("type": "binary", "port": null, "binary": null)", BinaryConfig{}},
      // The other type's keys and misspelt keys are dropped.
      {Format::Json, R"("type": "static", "port": 80, "env": {"A": "1"}, "args": ["x"], "binry": "b")", StaticConfig{80}},
      {Format::Json, R"("runtime_config": {"a": "b"}, "root_path": "/x", "type": "binary")", BinaryConfig{}},
      {Format::Json,
       R"("type": "static", "port": 443, "root_path": "/dist", "index_file": "app.html", "spa_mode": true,)"
       R"( "runtime_config": {"api": "http://x", "api": "http://y"})",
       StaticConfig{443, "/dist", "app.html", true, {{"api", "http://y"}}}},
      {Format::Yaml, "type: binary\nport: 8080\nenv:\n  PORT: \"8080\"\n  MODE: fast\nargs: [-v, \"2\"]\n",
       BinaryConfig{8080, std::nullopt, {{"MODE", "fast"}, {"PORT", "8080"}}, {"-v", "2"}}},
      {Format::Yaml, "port: ~\ntype: binary\nbinary:\n", BinaryConfig{}},
      {Format::Yaml, "type: 1\nport: 0x50\n", StaticConfig{80}},
  };
  for (const ConfigCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.format << " " << c.type_part);
    // Reading the whole service also exercises the handover from the common keys to the
    // type-specific ones.
    auto service = read_service_text(c.format, service_text(c.format, c.type_part));
    ASSERT_TRUE(service) << service.error().to_string();
    EXPECT_EQ(service->config, c.expected);
  }
}

struct FailureCase {
  Format format;
  std::string type_part;
  std::string message;
};

TEST(ServiceConfigReading, RefusesABrokenTypeSpecificPart) {
  // A null port counts as absent for a binary service but is refused for a static one, which
  // requires a port. 65536 is one above the u16 maximum of 65535. YAML scalars keep their own type
  // in this part: env needs `"8080"` in quotes, port needs 8080 without them. The quoted tag `"1"`
  // is likewise a word and not the index 1.
  const FailureCase cases[] = {
      {Format::Json, "", "missing field `type`"},
      {Format::Json, R"("port": 80)", "missing field `type`"},
      {Format::Json, R"("type": "binary", "type": "binary")", "duplicate field `type`"},
      // The first tag is judged before a second one is seen.
      {Format::Json, R"("type": "Static", "type": "static")", "unknown variant `Static`, expected `binary` or `static`"},
      {Format::Json, R"("type": "BINARY")", "unknown variant `BINARY`, expected `binary` or `static`"},
      {Format::Json, R"("type": 2)", "invalid value: integer `2`, expected variant index 0 <= i < 2"},
      {Format::Json, R"("type": true)", "invalid type: boolean `true`, expected variant identifier"},
      {Format::Json, R"("type": null)", "invalid type: null, expected variant identifier"},
      {Format::Json, R"("type": -1)", "invalid type: integer `-1`, expected variant identifier"},
      {Format::Json, R"("type": "static")", "missing field `port`"},
      {Format::Json, R"("type": "static", "port": null)", "invalid type: null, expected u16"},
      {Format::Json, R"("type": "static", "port": 65536)", "invalid value: integer `65536`, expected u16"},
      {Format::Json, R"("type": "binary", "port": -1)", "invalid value: integer `-1`, expected u16"},
      {Format::Json, R"("type": "static", "port": 80, "spa_mode": "true")",
       "invalid type: string \"true\", expected a boolean"},
      {Format::Json, R"("type": "binary", "env": null)", "invalid type: null, expected a map"},
      {Format::Json, R"("type": "binary", "args": null)", "invalid type: null, expected a sequence"},
      {Format::Json, R"("type": "binary", "args": "-v")", "invalid type: string \"-v\", expected a sequence"},
      {Format::Json, R"("type": "binary", "port": 1, "port": 1)", "duplicate field `port`"},
      {Format::Yaml, "type: binary\nenv:\n  PORT: 8080\n", "invalid type: integer `8080`, expected a string"},
      {Format::Yaml, "type: binary\nenv:\n  DEBUG: true\n", "invalid type: boolean `true`, expected a string"},
      {Format::Yaml, "type: binary\nenv:\n", "invalid type: null, expected a map"},
      {Format::Yaml, "type: static\nport: \"8080\"\n", "invalid type: string \"8080\", expected u16"},
      {Format::Yaml, "type: static\nport: 80\nroot_path: 1.0\n", "invalid type: floating point `1.0`, expected a string"},
      {Format::Yaml, "type: \"1\"\n", "unknown variant `1`, expected `binary` or `static`"},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.format << " " << c.type_part);
    EXPECT_EQ(failure_message(read_service_text(c.format, service_text(c.format, c.type_part))), c.message);
  }
}

TEST(ServiceConfigWriting, WritesTheTypeAndItsFieldsInOrder) {
  // An unset port or binary is left out, while an empty env or args is still written. The type
  // always comes first.
  EXPECT_EQ(json_of(write_config_object, ServiceConfig{BinaryConfig{}}),
            R"({"type":"binary","env":{},"args":[]})");
  EXPECT_EQ(json_of(write_config_object,
                    ServiceConfig{BinaryConfig{9000, "bin/app", {{"A", "1"}}, {"--x"}}}),
            R"({"type":"binary","port":9000,"binary":"bin/app","env":{"A":"1"},"args":["--x"]})");
  // Only the port is given, so this text also fixes the defaults of the other static fields.
  EXPECT_EQ(json_of(write_config_object, ServiceConfig{StaticConfig{8080}}),
            R"({"type":"static","port":8080,"root_path":"/","index_file":"index.html","spa_mode":false,"runtime_config":{}})");
}

TEST(ServiceType, HasItsWord) {
  EXPECT_EQ(to_string(ServiceType::Binary), "binary");
  EXPECT_EQ(to_string(ServiceType::Static), "static");
  // The type is derived from which config is held. A default ServiceConfig holds a binary one, so
  // a default Service is a binary service.
  EXPECT_EQ(ServiceConfig{StaticConfig{}}.type(), ServiceType::Static);
  EXPECT_EQ(ServiceConfig{}.type(), ServiceType::Binary);
}

}  // namespace
}  // namespace corvane::manifest
