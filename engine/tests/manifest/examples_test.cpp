/*
 * Compares the example manifests in the source tree with one manifest built by hand. The JSON and
 * the YAML file must both read to that same value, so a change to one example has to be made in
 * the other and in the builder here. The same manifest is also written to JSON and read back to
 * show that nothing is lost on the way.
 */
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "manifest/manifest.hpp"
#include "manifest_test_support.hpp"

namespace corvane::manifest {
namespace {

// The path starts from a compile-time macro, so the test does not depend on the working directory.
// A file that cannot be opened gives an empty string, and the test then fails where that text is
// read or compared.
std::string example_text(const char* file_name) {
  std::ifstream in(std::string(CORVANE_SOURCE_DIR) + "/examples/" + file_name, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A variant holds a complete config, not just the changed members, so port and environment are
// repeated and only the binary differs.
BinaryConfig api_binary(std::optional<std::string> binary) {
  return BinaryConfig{9000, std::move(binary),
                      {{"DATABASE_URL", "notedb://127.0.0.1:5432/notes"}, {"LOG_LEVEL", "info"}}, {}};
}

// Members not set here keep the defaults of their structs, so the comparison also checks what the
// reader fills in for absent fields.
Manifest expected_example() {
  Manifest m;
  m.version = "2.3.0";

  Service& database = m.services["database"];
  // The name of a service repeats its key in the map.
  database.name = "database";
  database.label = "Database";
  database.description = "Embedded document store holding the notes.";
  database.source = "https://downloads.example.org/notedb/1.8.2/notedb-linux-amd64.tar.gz";
  // The placeholders in double braces stay as written, because reading a manifest does not replace
  // them.
  database.config = BinaryConfig{5432, "bin/notedb",
                                 {{"NOTEDB_DATA_DIR", "{{ServiceDataDir}}"}, {"NOTEDB_PORT", "{{ServicePort}}"}},
                                 {"--listen", "127.0.0.1"}};
  database.resources = ResourceConfig{"1GB", 2.0f, "20GB"};
  database.health_check.method = TcpCheck{5432};
  database.health_check.delay = "2s";
  database.health_check.interval = "15s";
  database.restart.mode = RestartMode::Always;
  database.shutdown_timeout = "30s";
  // The variants are optional and must be created before they are dereferenced below.
  database.variants.emplace();
  (*database.variants)["linux-arm64"].source = "https://downloads.example.org/notedb/1.8.2/notedb-linux-arm64.tar.gz";

  Service& api = m.services["api"];
  api.name = "api";
  api.label = "Notes API";
  api.source = "https://downloads.example.org/notes-api/0.9.0/notes-api.tar.gz";
  api.config = api_binary(std::nullopt);
  api.health_check.method = HttpCheck{"/api/health", std::vector<std::uint16_t>{200, 204}};
  api.health_check.timeout = "5s";
  api.health_check.retries = 5;
  api.restart = RestartConfig{RestartMode::Limited, 5, "10s", "2m"};
  api.depends_on = {"database"};
  api.variants.emplace();
  (*api.variants)["linux-amd64"].config = api_binary("notes-api-x86_64");
  (*api.variants)["linux"].config = api_binary("notes-api");
  (*api.variants)["linux"].resources = ResourceConfig{"512MB", std::nullopt, std::nullopt};

  Service& worker = m.services["worker"];
  worker.name = "worker";
  worker.label = "Sync Worker";
  worker.source = "https://downloads.example.org/notes-worker/0.9.0/notes-worker.tar.gz";
  worker.config = BinaryConfig{std::nullopt, "bin/worker", {{"API_URL", "http://127.0.0.1:9000"}},
                               {"--queue", "sync", "--concurrency", "4"}};
  worker.health_check.method = ExecCheck{{"bin/worker", "--self-check"}, 0};
  worker.health_check.interval = "30s";
  worker.restart.mode = RestartMode::Never;
  // Durations are held as the text given, so this stays "1m 30s" and does not become "90s".
  worker.shutdown_timeout = "1m 30s";
  worker.depends_on = {"api", "database"};

  Service& indexer = m.services["indexer"];
  indexer.name = "indexer";
  indexer.label = "Search Indexer";
  indexer.source = "https://downloads.example.org/notes-indexer/2.0.1/indexer.tar.gz";
  indexer.config = BinaryConfig{std::nullopt, "indexer", {}, {}};
  // The doubled backslash is C++ escaping; the pattern itself contains \d+.
  indexer.health_check.method = LogPatternCheck{"index (ready|rebuilt) in \\d+ms", true};
  indexer.health_check.delay = "5s";
  indexer.depends_on = {"database"};
  ServiceVariant& indexer_amd64 = indexer.variants.emplace()["linux-amd64"];
  // A fresh config, not a copy of the service's own: the 5s delay set above does not carry over,
  // and the variant has the default delay. The restart config below works the same way, with only
  // attempts changed.
  indexer_amd64.health_check = HealthCheckConfig{};
  indexer_amd64.health_check->method = LogPatternCheck{"index ready", true};
  indexer_amd64.restart = RestartConfig{};
  indexer_amd64.restart->attempts = 10;

  Service& web = m.services["web"];
  web.name = "web";
  web.label = "Notes";
  web.description = "The notes web app.";
  web.source = "https://downloads.example.org/notes-web/3.1.0/web.tar.gz";
  web.config = StaticConfig{8080, "/dist", "index.html", true,
                            {{"apiUrl", "http://{{HostLanIp}}:9000"}, {"theme", "light"}}};
  web.health_check.method = HttpCheck{"/", std::nullopt};
  web.depends_on = {"api"};

  Service& docs = m.services["docs"];
  docs.name = "docs";
  docs.label = "Documentation";
  docs.source = "https://downloads.example.org/notes-docs/3.1.0/docs.tar.gz";
  docs.config = StaticConfig{8081, "/", "start.html", false, {}};
  docs.resources.disk = "200MB";
  docs.variants.emplace()["linux"].source = "https://downloads.example.org/notes-docs/3.1.0/docs-linux.tar.gz";
  return m;
}

TEST(ExampleManifests, BothFormatsReadToTheSameManifest) {
  const Manifest expected = expected_example();
  for (const char* file : {"manifest.json", "manifest.yaml"}) {
    SCOPED_TRACE(file);
    // The format is not passed in; the same call has to cope with JSON and YAML.
    auto read = Manifest::from_string(example_text(file));
    // Stops the test before the result is dereferenced, since a failed read holds no manifest.
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, expected);
  }
}

TEST(ExampleManifests, WrittenJsonReadsBackToTheSameManifest) {
  Manifest manifest = expected_example();
  manifest.source = "/home/user/notes/manifest.yaml";
  // The quarter second shows that the fraction of a second survives writing and reading.
  manifest.applied_at = base::UtcTime::from_unix(1'700'000'000, 250'000'000);
  const std::string written = to_json(manifest);
  auto read = Manifest::from_string(written);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, manifest);
  // Writing the manifest that was read must give identical text, so the output order cannot depend
  // on how the manifest was built.
  EXPECT_EQ(to_json(*read), written);
}

}  // namespace
}  // namespace corvane::manifest
