/*
 * Checks how manifest text is read, validated and written back as JSON. The reading tests pass
 * text to `Manifest::from_string` and compare the returned error or the filled-in fields. The
 * validation tests build manifests in code with small helpers and call `validate` directly, mostly
 * from one table of cases. Two tests cover very large input: a chain of 100,000 dependencies and
 * texts of ten mebibytes.
 */
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "log/capture_sink.hpp"
#include "manifest/manifest.hpp"
#include "manifest_test_support.hpp"

namespace corvane::manifest {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr const char* kParseFailure = "Manifest error: Failed to parse as JSON or YAML: ";

// Text that reads successfully yields a placeholder that matches none of the expected messages, so
// an unexpected success shows up as an ordinary mismatch.
std::string from_string_error(std::string_view text) {
  auto manifest = Manifest::from_string(text);
  return manifest ? std::string("(read without error)") : manifest.error().to_string();
}

TEST(ManifestFromString, ReportsTheYamlReadersMessage) {
  struct Case {
    std::string text;
    std::string message;  // after the common prefix, before the position
  };
  // An explicit null and an absent value differ for a service: `"web": null` is an invalid type,
  // while `web:` with nothing after it reads as a record without fields and so lacks `label`. An
  // empty document likewise lacks `version`.
  const Case cases[] = {
      {"version: '1'\nservices:\n  web:\n    source: S\n    type: binary\n", "missing field `label`"},
      // A JSON text is reported in the YAML reader's words too.
      {R"({"services": {}})", "missing field `version`"},
      {R"({"version": "1"})", "missing field `services`"},
      {R"({"version": "1", "services": {}, "version": "2"})", "duplicate field `version`"},
      {R"({"version": "1", "services": {"web": "x"}})", "invalid type: string \"x\", expected struct Service"},
      {R"({"version": "1", "services": {"web": null}})", "invalid type: null, expected struct Service"},
      {"version: '1'\nservices:\n  web:\n", "missing field `label`"},
      {"---\n", "missing field `version`"},
      {R"("manifest")", "invalid type: string \"manifest\", expected struct Manifest"},
      {"- 1\n", "invalid type: sequence, expected struct Manifest"},
      // The values in field order are no manifest in JSON either.
      {R"(["2", {}, null, null])", "invalid type: sequence, expected struct Manifest"},
      {"version: '1'\nservices: ~\n", "invalid type: null, expected a map"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string error = from_string_error(c.text);
    EXPECT_THAT(error, StartsWith(kParseFailure + c.message));
    // The position follows the message. Only its presence is checked, not the line number.
    EXPECT_THAT(error, HasSubstr(" at line "));
  }
}

TEST(ManifestFromString, FailsOnTextThatIsNeitherJsonNorYaml) {
  // In order: no text at all, a surplus closing brace after a complete object, two YAML documents
  // in one text, and a sequence that never ends.
  for (const char* text : {"", "{\"version\": \"1\", \"services\": {}} }", "version: '1'\nservices: {}\n---\nversion: '2'\n",
                           "key: [unclosed"}) {
    SCOPED_TRACE(text);
    const std::string error = from_string_error(text);
    EXPECT_THAT(error, StartsWith(kParseFailure));
    // The error must say something beyond the common prefix.
    EXPECT_GT(error.size(), std::string(kParseFailure).size());
  }
}

TEST(ManifestFromString, ReadsScalarsOfTheManifestAsText) {
  struct Case {
    std::string text;
    std::string version;
  };
  // `version` keeps its scalar as written, so `~` becomes the text "~". For the optional `source`
  // and `applied_at`, a `~` or an empty value means absent. An empty `services:` is an empty map,
  // although `services: ~` is refused in the test above.
  const Case cases[] = {
      {R"({"version": 1.0, "services": {}})", "1.0"},  // refused by JSON, read by YAML as written
      {"version: ~\nservices:\n", "~"},
      {"version: ' '\nservices: {}\n", " "},
      {"version: true\nservices: {}\nsource: ~\napplied_at:\n", "true"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto manifest = Manifest::from_string(c.text);
    ASSERT_TRUE(manifest) << manifest.error();
    EXPECT_EQ(manifest->version, c.version);
    EXPECT_TRUE(manifest->services.empty());
    EXPECT_EQ(manifest->source, std::nullopt);
    EXPECT_EQ(manifest->applied_at, std::nullopt);
  }
}

TEST(ManifestFromString, FillsEmptyNamesFromTheirKeysOnly) {
  // `web` has no name and `1.5` has an empty one, so both take their key. `api` keeps "backend".
  // The key `1.5` looks like a number but is kept as text.
  auto manifest = Manifest::from_string(
      "version: '1'\n"
      "services:\n"
      "  web: {label: Web, source: S, type: static, port: 80}\n"
      "  api: {name: backend, label: API, source: S, type: binary, binary: api}\n"
      "  1.5: {name: '', label: '', source: S, type: static, port: 81}\n");
  ASSERT_TRUE(manifest) << manifest.error();
  EXPECT_EQ(manifest->services.at("web").name, "web");
  EXPECT_EQ(manifest->services.at("api").name, "backend");
  EXPECT_EQ(manifest->services.at("1.5").name, "1.5");
}

TEST(ManifestFromString, ValidatesAfterFillingNames) {
  // The message can only say 'web' if the name was filled from the key before validation ran. The
  // next case has a name of its own, and the error uses that instead of the key.
  EXPECT_EQ(from_string_error("version: '1'\nservices:\n  web: {label: W, source: '', type: static, port: 80}\n"),
            "Manifest error: Service 'web' must have a 'source' field");
  EXPECT_EQ(from_string_error("version: '1'\nservices:\n  web: {name: front, label: W, source: S, type: binary}\n"),
            "Manifest error: Service 'front' of type 'binary' must have 'binary' field or variants");
  // An empty `version:` reads as an empty string, so it is refused by validation and not as a
  // missing field.
  EXPECT_EQ(from_string_error("version:\nservices: {}\n"), "Manifest error: Manifest version cannot be empty");
}

TEST(ManifestFromString, LogsOnlyTheParsingEvent) {
  // One text succeeds, one fails validation and one fails to parse. Each leaves the same single
  // debug event, since failures are returned to the caller and not logged.
  for (const char* text : {"version: '1'\nservices: {}\n", "version: ''\nservices: {}\n", "[unclosed"}) {
    SCOPED_TRACE(text);
    log::CaptureSink capture;
    (void)Manifest::from_string(text);
    const std::vector<log::Event> events = capture.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].level, log::Level::Debug);
    EXPECT_EQ(events[0].target, "corvane::manifest::manifest");
    EXPECT_EQ(events[0].message, "Parsing manifest string");
    EXPECT_TRUE(events[0].fields.empty());
  }
}

TEST(ManifestJson, AppliedAtIsWrittenInUtcAndOptionalKeysOnlyWhenPresent) {
  auto manifest = Manifest::from_string(
      R"({"version": "1", "services": {}, "source": "/srv/m.yaml", "applied_at": "2024-03-01T12:00:00.5+02:00"})");
  ASSERT_TRUE(manifest) << manifest.error();
  // 12:00:00.5 at +02:00 is 10:00:00.5 in UTC, written with three fraction digits as
  // 10:00:00.500Z.
  EXPECT_EQ(to_json(*manifest),
            R"({"version":"1","services":{},"source":"/srv/m.yaml","applied_at":"2024-03-01T10:00:00.500Z"})");

  const Manifest bare{"1", {}, std::nullopt, std::nullopt};
  EXPECT_EQ(to_json(bare), R"({"version":"1","services":{}})");
  auto read_back = Manifest::from_string(to_json(bare));
  ASSERT_TRUE(read_back) << read_back.error();
  EXPECT_EQ(*read_back, bare);

  // A bad timestamp is a parse failure, found while the fields are read and before validation.
  EXPECT_THAT(from_string_error(R"({"version": "1", "services": {}, "applied_at": "yesterday"})"),
              StartsWith(kParseFailure));
}

// A valid binary service with the given dependencies.
Service binary_service(std::vector<std::string> depends_on = {}) {
  Service service;
  service.label = "Service";
  service.source = "https://example.org/archive.tar.gz";
  // The fields are port, binary, env and args, in that order. Leaving the port unset is valid,
  // while a port of 0 is not.
  service.config = BinaryConfig{std::nullopt, "bin/app", {}, {}};
  service.depends_on = std::move(depends_on);
  return service;
}

// Takes the label and source from the binary service and replaces only the configuration, so the
// port is the one thing a case varies.
Service static_service(std::uint16_t port) {
  Service service = binary_service();
  service.config = StaticConfig{port};
  return service;
}

// Fills empty names from the keys, as `from_string` does, because `validate` is called here
// without any parsing. A name set beforehand is kept, which lets a case give a service a name that
// differs from its key.
Manifest manifest_of(std::map<std::string, Service> services) {
  for (auto& [key, service] : services) {
    if (service.name.empty()) service.name = key;
  }
  return Manifest{"1", std::move(services), std::nullopt, std::nullopt};
}

struct ValidationCase {
  std::string title;
  Manifest manifest;
  // Compared as a prefix, so a case may leave out a tail that it does not want to fix.
  std::string error;  // empty: valid
};

std::vector<ValidationCase> validation_cases() {
  std::vector<ValidationCase> cases;
  auto add = [&](std::string title, Manifest manifest, std::string error) {
    cases.push_back({std::move(title), std::move(manifest), std::move(error)});
  };

  Service no_source = binary_service();
  no_source.source.clear();
  // Carries two faults, an empty version and a service without a source. Expecting the version
  // error shows which check comes first.
  Manifest empty_version = manifest_of({{"web", no_source}});
  empty_version.version.clear();
  add("empty version before any service", empty_version, "Manifest error: Manifest version cannot be empty");
  Manifest blank_version = manifest_of({});
  // Only an empty version is refused. A single space counts as a value.
  blank_version.version = " ";
  add("blank version", blank_version, "");
  add("no services", manifest_of({}), "");

  add("empty source", manifest_of({{"web", no_source}}), "Manifest error: Service 'web' must have a 'source' field");
  Service renamed = no_source;
  renamed.name = "frontend";
  add("reported under its name", manifest_of({{"web", renamed}}),
      "Manifest error: Service 'frontend' must have a 'source' field");

  add("static port 0", manifest_of({{"web", static_service(0)}}),
      "Manifest error: Service 'web' has invalid port: 0 (port 0 is not allowed)");
  add("static port 80", manifest_of({{"web", static_service(80)}}), "");

  Service no_binary = binary_service();
  no_binary.config.as_binary()->binary.reset();
  add("binary without binary", manifest_of({{"app", no_binary}}),
      "Manifest error: Service 'app' of type 'binary' must have 'binary' field or variants");
  Service empty_variants = no_binary;
  // Creates a map that is present but has no entries. Its presence alone satisfies the check for a
  // binary or variants.
  empty_variants.variants.emplace();
  add("binary with empty variants", manifest_of({{"app", empty_variants}}), "");
  Service empty_binary = binary_service();
  empty_binary.config.as_binary()->binary = "";
  add("binary present but empty", manifest_of({{"app", empty_binary}}), "");
  Service port_zero = binary_service();
  port_zero.config.as_binary()->port = 0;
  add("binary port 0", manifest_of({{"app", port_zero}}),
      "Manifest error: Service 'app' has invalid port: 0 (port 0 is not allowed)");

  Service bad_max_delay = binary_service();
  bad_max_delay.restart.max_delay = "soon";
  add("restart max_delay", manifest_of({{"app", bad_max_delay}}),
      "Manifest error: Service 'app': Configuration error: Invalid restart max_delay configuration 'soon': ");

  add("missing dependency", manifest_of({{"web", binary_service({"db"})}}),
      "Manifest error: Service 'web' depends on 'db' which does not exist in manifest");
  // Stored under the key `database` with the name `db`. Dependencies are looked up by key, so `db`
  // is not found.
  Service named_db = binary_service();
  named_db.name = "db";
  add("dependencies name keys, not names", manifest_of({{"database", named_db}, {"web", binary_service({"db"})}}),
      "Manifest error: Service 'web' depends on 'db' which does not exist in manifest");
  // Dependency errors name the key, hence 'web' here. A service's own checks report its name, as
  // the 'frontend' case above shows.
  Service renamed_dependent = binary_service({"db"});
  renamed_dependent.name = "frontend";
  add("missing dependency under the key", manifest_of({{"web", renamed_dependent}}),
      "Manifest error: Service 'web' depends on 'db' which does not exist in manifest");
  // Every service's own checks run before any dependency is looked up.
  add("own checks first", manifest_of({{"a", binary_service({"missing"})}, {"b", no_source}}),
      "Manifest error: Service 'b' must have a 'source' field");
  // Every dependency is known to exist before a cycle is searched.
  add("existence before cycles",
      manifest_of({{"a", binary_service({"b"})}, {"b", binary_service({"a"})}, {"c", binary_service({"gone"})}}),
      "Manifest error: Service 'c' depends on 'gone' which does not exist in manifest");

  add("self dependency", manifest_of({{"x", binary_service({"x"})}}), "Manifest error: Circular dependency detected: x -> x");
  // The message names the edge that closes the cycle, not the whole path. The walk starts at `a`,
  // goes on to `b`, and finds that `b` leads back to `a`, which is still on the path, so it
  // reports b -> a.
  add("two-service cycle", manifest_of({{"a", binary_service({"b"})}, {"b", binary_service({"a"})}}),
      "Manifest error: Circular dependency detected: b -> a");
  add("three-service cycle",
      manifest_of({{"a", binary_service({"b"})}, {"b", binary_service({"c"})}, {"c", binary_service({"a"})}}),
      "Manifest error: Circular dependency detected: c -> a");
  // From `a` the walk finishes `b`, then goes through `c` to `d`. There `b` is already finished
  // and is passed over, but `c` is still on the path, so the report is d -> c.
  add("cycle behind a visited branch",
      manifest_of({{"a", binary_service({"b", "c"})},
                   {"b", binary_service()},
                   {"c", binary_service({"d"})},
                   {"d", binary_service({"b", "c"})}}),
      "Manifest error: Circular dependency detected: d -> c");
  // `a` is finished on its own first. The search must then start again from `b`, where `c` passes
  // over `a` and closes the cycle with `b`.
  add("cycle not reachable from the first key",
      manifest_of({{"a", binary_service()}, {"b", binary_service({"c"})}, {"c", binary_service({"a", "b"})}}),
      "Manifest error: Circular dependency detected: c -> b");
  // `d` is reached through both `b` and `c`. The second time it is finished and no longer on the
  // path, so meeting it again is not a cycle.
  add("diamond",
      manifest_of({{"a", binary_service({"b", "c"})},
                   {"b", binary_service({"d"})},
                   {"c", binary_service({"d"})},
                   {"d", binary_service()}}),
      "");
  // Listing the same dependency twice is allowed, as is sharing one between services.
  add("shared dependency and repeats",
      manifest_of({{"a", binary_service({"c", "c"})}, {"b", binary_service({"c"})}, {"c", binary_service()}}), "");
  return cases;
}

TEST(ManifestValidation, ReportsTheFirstFailureInItsOrder) {
  for (const ValidationCase& c : validation_cases()) {
    SCOPED_TRACE(c.title);
    auto valid = c.manifest.validate();
    if (c.error.empty()) {
      EXPECT_TRUE(valid) << valid.error();
    } else {
      ASSERT_FALSE(valid);
      EXPECT_EQ(valid.error().kind(), ErrorKind::Manifest);
      // A restart error ends with the duration parser's own message.
      EXPECT_THAT(valid.error().to_string(), StartsWith(c.error));
    }
  }
}

TEST(ManifestValidation, RestartDelayIsCheckedBeforeMaxDelay) {
  Service service = binary_service();
  // Both values are unreadable, so the message shows which one is checked first. Only the first
  // failure is returned, and "soon" must not appear in it.
  service.restart.delay = "15";
  service.restart.max_delay = "soon";
  auto valid = manifest_of({{"app", service}}).validate();
  ASSERT_FALSE(valid);
  EXPECT_THAT(valid.error().to_string(),
              StartsWith("Manifest error: Service 'app': Configuration error: Invalid restart delay configuration '15': "));
  EXPECT_THAT(valid.error().to_string(), ::testing::Not(HasSubstr("soon")));
}

// Six padded digits make the map's text order equal the numeric order, so the walk starts at
// s000000 and follows the chain to its full depth.
std::string chain_key(std::size_t i) { return fmt::format("s{:06}", i); }

TEST(ManifestValidation, ALongDependencyChainDoesNotExhaustTheStack) {
  constexpr std::size_t kLength = 100'000;
  std::map<std::string, Service> services;
  for (std::size_t i = 0; i < kLength; ++i) {
    // Each service depends on the next one. The last, s099999, has no dependency and ends the
    // chain.
    services.emplace(chain_key(i), binary_service(i + 1 < kLength ? std::vector{chain_key(i + 1)} : std::vector<std::string>{}));
  }
  Manifest chain = manifest_of(std::move(services));
  EXPECT_TRUE(chain.validate());

  // Pointing the last service back at the first turns the chain into one cycle of 100,000
  // services. It is found only at the far end, as s099999 -> s000000.
  chain.services.at(chain_key(kLength - 1)).depends_on = {chain_key(0)};
  auto cyclic = chain.validate();
  ASSERT_FALSE(cyclic);
  EXPECT_EQ(cyclic.error().to_string(),
            fmt::format("Manifest error: Circular dependency detected: {} -> {}", chain_key(kLength - 1), chain_key(0)));
}

TEST(ManifestFromString, SurvivesTenMebibyteTexts) {
  constexpr std::size_t kTenMiB = 10u << 20;
  std::string large = R"({"version": "1", "services": {)";
  // Each entry takes roughly 350 bytes, so the loop ends a little below 30,000 services. The port
  // expression stays within 1 to 65535 and never yields 0, which validation would refuse.
  for (std::size_t i = 0; large.size() < kTenMiB; ++i) {
    if (i > 0) large += ',';
    large += fmt::format(
        R"("svc{}": {{"label": "Service {}", "source": "https://example.org/{}.tar.gz", "type": "static", "port": {},)"
        R"( "runtime_config": {{"padding": "{}"}}}})",
        i, i, i, 1 + i % 65535, std::string(200, 'x'));
  }
  large += "}}";
  auto manifest = Manifest::from_string(large);
  ASSERT_TRUE(manifest) << manifest.error();
  EXPECT_GT(manifest->services.size(), 25'000u);

  // Ten mebibytes of opening brackets nest more than ten million levels deep. The text must end in
  // an ordinary parse failure, where a reader that recursed for each level without a bound would
  // run out of stack.
  for (char open : {'[', '{'}) {
    SCOPED_TRACE(open);
    EXPECT_THAT(from_string_error(std::string(kTenMiB, open)), StartsWith(kParseFailure));
  }
}

}  // namespace
}  // namespace corvane::manifest
