/*
 * Checks how platform variants collapse into plain services for one target platform. JSON text is
 * read into a Service or a Manifest, resolved, and compared with values written out by hand.
 * Service::resolve returns a new service and leaves its input alone, while Manifest::resolve
 * changes the manifest in place and also fills in empty names and labels. The service tests go
 * through one helper that turns a failed resolve into a test failure.
 */
#include <string>

#include <gtest/gtest.h>

#include "manifest/manifest.hpp"
#include "manifest/service.hpp"
#include "manifest_test_support.hpp"
#include "service_from_json.hpp"

namespace corvane::manifest {
namespace {

// A variant key can match this platform as `linux-amd64` or, failing that, as `linux`. The keys in
// the tables below are chosen to hit or miss those two spellings.
const base::Platform kLinuxAmd64{"linux", "amd64"};

// ADD_FAILURE is used because the fatal ASSERT macros need a function returning void. After a
// failure the caller gets a default Service, so its comparisons still run without touching an
// error result.
Service resolved(const Service& service) {
  auto result = service.resolve(kLinuxAmd64);
  if (!result) ADD_FAILURE() << result.error().to_string();
  return result.value_or(Service{});
}

TEST(ServiceResolution, ChoosesTheFullKeyThenTheOperatingSystemWordByExactBytes) {
  struct Case {
    // JSON text placed as the value of the service's `variants` key, so it must be a complete
    // object.
    std::string variants;
    // Stays "base" when no variant matches, or when the one that matches has no source of its own.
    std::string source;
  };
  // `linux-arm64` names the right operating system but equals neither `linux-amd64` nor `linux`,
  // so it is passed over and "base" stays.
  const Case cases[] = {
      {R"({"linux": {"source": "os"}, "linux-amd64": {"source": "full"}})", "full"},
      {R"({"linux": {"source": "os"}, "windows-amd64": {"source": "other"}})", "os"},
      // A full-key variant is applied alone: the operating-system one is not merged into it.
      {R"({"linux": {"source": "os"}, "linux-amd64": {"restart": {}}})", "base"},
      {R"({"linux-arm64": {"source": "arm"}})", "base"},
      {R"({"Linux": {"source": "upper"}, "LINUX-AMD64": {"source": "upper"}})", "base"},
      {R"({"linux ": {"source": "space"}, " linux-amd64": {"source": "space"}, "amd64": {"source": "arch"}})", "base"},
      {R"({})", "base"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.variants);
    const Service service = service_from(R"({"label": "L", "source": "base", "type": "binary", "binary": "b",
                                              "variants": )" + c.variants + "}");
    const Service result = resolved(service);
    EXPECT_EQ(result.source, c.source);
    // The map is dropped even when nothing in it matched, as in the `{}` row.
    EXPECT_FALSE(result.variants.has_value());
    EXPECT_TRUE(service.variants.has_value()) << "the service resolved from is left as it was";
  }
}

// The variant holds four parts, and each takes the place of the base's part without a
// field-by-field merge. A key the variant's part leaves out falls back to the built-in default,
// not to the base: retries goes from 9 to 3, attempts from 7 to 3.
TEST(ServiceResolution, ReplacesEachPresentPartWholeWithItsOwnDefaults) {
  const Service service = service_from(R"({
      "label": "Base label", "description": "D", "source": "base", "shutdown_timeout": "30s", "depends_on": ["db"],
      "resources": {"memory": "1GB", "cpu": 2},
      "health_check": {"method": "tcp", "port": 9, "interval": "30s", "retries": 9},
      "restart": {"mode": "always", "attempts": 7, "delay": "1s"},
      "type": "binary", "port": 8080, "binary": "bin/base", "env": {"A": "1"}, "args": ["-v"],
      "variants": {"linux": {
          "resources": {"disk": "2GB"},
          "health_check": {"method": "http", "endpoint": "/ready"},
          "restart": {"mode": "never"},
          "type": "binary", "binary": "bin/linux"}}})");
  const Service result = resolved(service);

  // The base's memory of 1GB and cpu of 2 are gone because the variant's resources name only disk.
  EXPECT_EQ(result.resources, (ResourceConfig{std::nullopt, std::nullopt, "2GB"}));
  EXPECT_EQ(result.health_check.method, HealthCheckMethod(HttpCheck{"/ready", std::nullopt}));
  EXPECT_EQ(result.health_check.interval, "10s");
  EXPECT_EQ(result.health_check.retries, 3u);
  EXPECT_EQ(result.restart.mode, RestartMode::Never);
  EXPECT_EQ(result.restart.attempts, 3u);
  EXPECT_EQ(result.restart.delay, default_restart_delay());
  // Port 8080, the env entry and the `-v` argument are lost even though both sides are binary
  // services.
  EXPECT_EQ(result.config, ServiceConfig(BinaryConfig{std::nullopt, "bin/linux", {}, {}}));

  // The variant says nothing about these fields, so they come through from the base.
  EXPECT_EQ(result.source, "base");
  EXPECT_EQ(result.label, "Base label");
  EXPECT_EQ(result.description, "D");
  EXPECT_EQ(result.shutdown_timeout, "30s");
  EXPECT_EQ(result.depends_on, std::vector<std::string>{"db"});
}

TEST(ServiceResolution, TypeSpecificPartSwitchesTypeOrStaysWhenTheVariantHasNone) {
  struct Case {
    // Holds the type-specific keys without surrounding braces, since they are spliced into a
    // larger object. The same goes for `variant`.
    std::string base;
    std::string variant;
    ServiceConfig expected;
  };
  // Serves two rows: in the first it must come from the variant, in the last it must survive from
  // the base.
  StaticConfig static_site{3000};
  static_site.spa_mode = true;
  const Case cases[] = {
      {R"("type": "binary", "binary": "b", "port": 8080)", R"("type": "static", "port": 3000, "spa_mode": true)",
       static_site},
      {R"("type": "static", "port": 3000, "spa_mode": true)", R"("type": "binary", "binary": "b")",
       BinaryConfig{std::nullopt, "b", {}, {}}},
      // A variant whose type keys do not read has no type-specific part: the base's stays.
      {R"("type": "binary", "binary": "b", "port": 8080)", R"("port": 9090)",
       BinaryConfig{8080, "b", {}, {}}},
      {R"("type": "static", "port": 3000, "spa_mode": true)", R"("type": "static")", static_site},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.variant);
    // The three closing braces end the linux variant, the variants map and the service, in that
    // order.
    const Service service =
        service_from(R"({"label": "L", "source": "S", )" + c.base + R"(, "variants": {"linux": {)" + c.variant + "}}}");
    EXPECT_EQ(resolved(service).config, c.expected);
  }
}

TEST(ServiceResolution, NoVariantsGivesAnExactCopyAndAnEmptyVariantOnlyDropsTheMap) {
  Service service = service_from(R"({"label": "L", "source": "S", "type": "binary", "binary": "b", "env": {"A": "1"}})");
  EXPECT_EQ(resolved(service), service);

  Service with_variants = service;
  // These cover a map with no match, a match on the operating system word and a match on the full
  // key.
  for (const char* variants : {R"({})", R"({"linux": {}})", R"({"linux-amd64": {}})"}) {
    SCOPED_TRACE(variants);
    // Only the map is borrowed from this second service. Its missing binary and env do not matter,
    // because the other fields of with_variants still come from `service`.
    with_variants.variants =
        service_from(R"({"label": "L", "source": "S", "type": "binary", "variants": )" + std::string(variants) + "}")
            .variants;
    // Without a map here the comparison would merely repeat the plain copy case above.
    ASSERT_TRUE(with_variants.variants);
    EXPECT_EQ(resolved(with_variants), service);
  }
}

// A missing name becomes the key as it stands, while an empty label is built from the key's words.
// The label ignores the name: key `HTTPServer` with name `front` still gives "Http Server". A key
// with no words in it, such as `-`, leaves the label empty.
TEST(ManifestResolution, FillsNameAndLabelFromTheKeyAndIsIdempotent) {
  auto read = read_text(Format::Json, R"({
      "version": "1.0", "source": "https://example.org/m.json", "applied_at": "2024-01-02T03:04:05Z",
      "services": {
        "node18-runtime": {"label": "", "source": "S", "type": "binary", "binary": "b"},
        "HTTPServer": {"name": "front", "label": "", "source": "S", "type": "binary", "binary": "b"},
        "db": {"name": "database", "label": "Main DB", "source": "S", "type": "binary", "binary": "b",
               "variants": {"linux": {"source": "linux-db", "type": "binary", "binary": "bin/db"}}},
        "-": {"label": "", "source": "S", "type": "static", "port": 80, "variants": {}}}})",
                        read_manifest);
  ASSERT_TRUE(read) << read.error().to_string();
  // Resolving changes the manifest itself, so it runs on a copy and `read` keeps the state from
  // before for the comparisons below.
  Manifest manifest = *read;

  ASSERT_TRUE(manifest.resolve(kLinuxAmd64));
  struct Expected {
    std::string key, name, label;
  };
  const Expected expected[] = {
      {"node18-runtime", "node18-runtime", "Node 18 Runtime"},
      {"HTTPServer", "front", "Http Server"},
      {"db", "database", "Main DB"},
      {"-", "-", ""},
  };
  // Equal sizes, together with finding each expected key in the loop, rule out extra services.
  ASSERT_EQ(manifest.services.size(), std::size(expected));
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.key);
    const Service& service = manifest.services.at(e.key);
    EXPECT_EQ(service.name, e.name);
    EXPECT_EQ(service.label, e.label);
    EXPECT_FALSE(service.variants);
  }
  EXPECT_EQ(manifest.services.at("db").source, "linux-db");
  EXPECT_EQ(manifest.version, read->version);
  EXPECT_EQ(manifest.source, read->source);
  EXPECT_EQ(manifest.applied_at, read->applied_at);
  // An empty map would be written as a `variants` key too, so this also covers the `-` service,
  // which started with `{}`.
  EXPECT_EQ(to_json(manifest).find("variants"), std::string::npos);

  // By now names are filled and maps are gone, so a second pass must find nothing to change, not
  // even the label of `-`, which is still empty.
  const Manifest once = manifest;
  ASSERT_TRUE(manifest.resolve(kLinuxAmd64));
  EXPECT_EQ(manifest, once);
}

}  // namespace
}  // namespace corvane::manifest
