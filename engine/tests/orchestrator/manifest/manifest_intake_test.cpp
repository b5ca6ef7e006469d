/*
 * Feeds manifests to the engine as objects, from URLs and from files, and checks what reaches the
 * desired manifest, the history and the caller. An accepted manifest is rendered with host values
 * and service overrides, replaces the desired manifest, and is then appended to the history in its
 * unrendered form. That order decides what a failure leaves behind: a render error changes
 * nothing, while a failed append leaves the new desired manifest in place. URL and file intake add
 * their own checks first and record where the manifest came from.
 */
#include <sys/stat.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "manifest/service_overrides.hpp"
#include "orchestrator/orchestrator_fixture.hpp"
#include "orchestrator/store/store_fixture.hpp"
#include "support/http_test_server.hpp"
#include "runtime/spawn.hpp"

namespace corvane::orchestrator::testing {
namespace {

using store::StoreStep;
using store::testing::ScriptedFaults;

class ManifestIntake : public OrchestratorFixture {
 protected:
  Result<manifest::Manifest> set(const core::Orchestrator& engine, manifest::Manifest manifest) {
    // Stands until the coroutine assigns it, so a run that misses its deadline hands the test an
    // error.
    Result<manifest::Manifest> result = fail(CorvaneError::state("not run"));
    auto body = [&]() -> boost::asio::awaitable<void> { result = co_await engine.set_manifest(std::move(manifest)); };
    EXPECT_TRUE(run(body()));
    return result;
  }
  Result<manifest::Manifest> from_url(const core::Orchestrator& engine, std::string url) {
    Result<manifest::Manifest> result = fail(CorvaneError::state("not run"));
    auto body = [&]() -> boost::asio::awaitable<void> { result = co_await engine.set_manifest_from_url(url); };
    EXPECT_TRUE(run(body()));
    return result;
  }
  Result<manifest::Manifest> from_file(const core::Orchestrator& engine, std::string path) {
    Result<manifest::Manifest> result = fail(CorvaneError::state("not run"));
    auto body = [&]() -> boost::asio::awaitable<void> { result = co_await engine.set_manifest_from_file(path); };
    EXPECT_TRUE(run(body()));
    return result;
  }

  // Gives none both for an empty history and for a failed read; the failed read also fails the
  // test.
  static std::optional<manifest::Manifest> latest(const core::Orchestrator& engine) {
    auto stored = engine.store().get_latest_manifest();
    EXPECT_TRUE(stored);
    return stored ? *stored : std::nullopt;
  }
  static std::string env_of(const manifest::Manifest& manifest, const std::string& service, const std::string& key) {
    const auto& env = manifest.services.at(service).config.as_binary()->env;
    auto found = env.find(key);
    // "(none)" marks an absent key, so a test can tell it from an empty value.
    return found == env.end() ? "(none)" : found->second;
  }
};

TEST_F(ManifestIntake, OverridesReachTheDesiredManifestButNotTheHistoryNorTheResult) {
  auto engine = make_engine();
  auto overrides = manifest::service_overrides_from_json(R"({"api": {"env": {"EXTRA": "on"}, "args": ["-v"]}})");
  ASSERT_TRUE(overrides);
  // Stored before the intake, which reads the overrides while it builds the desired manifest.
  ASSERT_TRUE(engine->store().set_service_overrides(*overrides));

  auto returned = set(*engine, sample_manifest("1"));
  ASSERT_TRUE(returned) << returned.error();
  EXPECT_FALSE(returned->applied_at) << "only the stored copy is stamped";
  EXPECT_EQ(env_of(*returned, "api", "EXTRA"), "(none)");
  EXPECT_EQ(env_of(*returned, "api", "LAN"), "{{HostLanIp}}") << "the result is the resolved form";

  auto running = desired(*engine);
  ASSERT_TRUE(running);
  EXPECT_EQ(env_of(*running, "api", "EXTRA"), "on");
  EXPECT_EQ(env_of(*running, "api", "LAN"), "192.168.1.20");
  EXPECT_EQ(env_of(*running, "api", "HOME_DIR"), "/home/ada");
  EXPECT_EQ(running->services.at("api").config.as_binary()->args, std::vector<std::string>{"-v"});

  auto stored = latest(*engine);
  ASSERT_TRUE(stored);
  EXPECT_TRUE(stored->applied_at);
  // The stored copy differs from the result in its time stamp alone, so that is removed before the
  // whole manifests are compared.
  stored->applied_at.reset();
  EXPECT_EQ(*stored, *returned);

  ASSERT_TRUE(engine->store().clear_service_overrides());
  // The same manifest is taken in again: overrides are applied at intake, and this intake finds
  // none.
  ASSERT_TRUE(set(*engine, sample_manifest("1")));
  EXPECT_EQ(env_of(*desired(*engine), "api", "EXTRA"), "(none)");
}

TEST_F(ManifestIntake, AManifestThatDoesNotRenderChangesNothing) {
  auto engine = make_engine();
  ASSERT_TRUE(set(*engine, sample_manifest("1")));
  manifest::Manifest broken = sample_manifest("2");
  broken.services.at("api").config.as_binary()->env["BAD"] = "{{#if HostArch}}open";

  auto result = set(*engine, broken);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), ErrorKind::Template);
  EXPECT_EQ(desired(*engine)->version, "1");
  auto history = engine->list_manifests();
  ASSERT_TRUE(history);
  // One entry shows that rendering comes before the append as well as before the replacement.
  ASSERT_EQ(history->size(), 1U);
  EXPECT_EQ(history->front().version, "1");
}

TEST_F(ManifestIntake, AFailedAppendKeepsTheNewDesiredManifestAndReturnsTheStoresError) {
  auto faults = std::make_shared<ScriptedFaults>();
  core::OrchestratorRuntime runtime = engine_runtime();
  runtime.store_faults = faults;
  auto engine = make_engine(default_config(), std::move(runtime));
  ASSERT_TRUE(set(*engine, sample_manifest("1")));

  // The fault is tied to the write step and to the key of version 2, which is the prefix
  // "manifest:" plus the version.
  faults->fail(StoreStep::Put, "disk full", "manifest:2");
  auto result = set(*engine, sample_manifest("2"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), ErrorKind::State);
  EXPECT_NE(result.error().to_string().find("disk full"), std::string::npos) << result.error();
  // The desired manifest is replaced before the append and not rolled back, so it and the history
  // now disagree: 2 against 1.
  EXPECT_EQ(desired(*engine)->version, "2");
  EXPECT_EQ(latest(*engine)->version, "1");
}

TEST_F(ManifestIntake, MissingLanAddressAndHomeDirectoryFallBackWithAWarning) {
  log::CaptureSink logs;
  // Both lookups are emptied before the engine is created: the network reports no address, and the
  // environment below has neither HOME nor a password-file home.
  network_.set(std::nullopt);
  FixedEnvironment homeless(std::nullopt);
  core::OrchestratorRuntime runtime = engine_runtime();
  runtime.environment = &homeless;
  auto engine = make_engine(default_config(), std::move(runtime));

  ASSERT_TRUE(set(*engine, sample_manifest("1")));
  EXPECT_EQ(env_of(*desired(*engine), "api", "LAN"), "127.0.0.1");
  EXPECT_EQ(env_of(*desired(*engine), "api", "HOME_DIR"), "/tmp");
  EXPECT_TRUE(logs.contains(log::Level::Warn, "Failed to detect LAN IP, using 127.0.0.1 as fallback"));
  EXPECT_TRUE(logs.contains(log::Level::Warn, "Failed to detect home directory, using /tmp as fallback"));
}

// Intake is serialised: whichever call replaced the desired manifest last also appended last.
TEST_F(ManifestIntake, ConcurrentIntakesLeaveTheNewestHistoryEntryEqualToTheDesiredManifest) {
  auto engine = make_engine();
  for (int round = 0; round < 3; ++round) {
    auto body = [&]() -> boost::asio::awaitable<void> {
      std::vector<runtime::TaskHandle<Result<manifest::Manifest>>> calls;
      for (int i = 0; i < 8; ++i) {
        manifest::Manifest manifest = sample_manifest("r" + std::to_string(round) + "-" + std::to_string(i));
        // Spawned together and awaited afterwards, so the eight intakes of a round compete.
        // Versions are named by round and call, such as r1-3.
        calls.push_back(runtime::spawn(engine->state()->executor, engine->set_manifest(std::move(manifest))));
      }
      for (auto& call : calls) {
        auto outcome = co_await call.wait();
        EXPECT_TRUE(outcome) << outcome.error();
      }
    };
    ASSERT_TRUE(run(body()));
    auto running = desired(*engine);
    auto stored = latest(*engine);
    ASSERT_TRUE(running && stored);
    // Which of the eight wins is left open; the two places just have to name the same one.
    EXPECT_EQ(stored->version, running->version) << "round " << round;
  }
}

TEST_F(ManifestIntake, AUrlOfAnotherSchemeIsRefusedBeforeAnyRequest) {
  corvane::testing::HttpTestServer server;
  // The route would answer with a valid manifest, so a request that got through would show in the
  // count and in the desired manifest.
  server.on("/m.json", {200, {}, R"({"version": "1", "services": {}})"});
  auto engine = make_engine();
  const std::string address = server.url("/m.json").substr(std::string("http://").size());
  for (const std::string& url : {"ftp://" + address, "HTTP://" + address, std::string()}) {
    auto result = from_url(*engine, url);
    ASSERT_FALSE(result) << url;
    EXPECT_EQ(result.error().to_string(), "Configuration error: URL must start with http:// or https://") << url;
  }
  EXPECT_EQ(server.request_count("/m.json"), 0U);
  EXPECT_FALSE(desired(*engine));
}

TEST_F(ManifestIntake, AManifestFromAUrlOrAFileCarriesItsSourceIntoTheHistory) {
  corvane::testing::HttpTestServer server;
  // The body names a source of its own, which the URL it was fetched from must replace.
  server.on("/m.json", {200, {}, R"({"version": "u1", "source": "elsewhere", "services": {}})"});
  server.on("/gone.json", {404, {}, ""});
  auto engine = make_engine();

  auto fetched = from_url(*engine, server.url("/m.json"));
  ASSERT_TRUE(fetched) << fetched.error();
  EXPECT_EQ(latest(*engine)->source, server.url("/m.json"));

  auto missing = from_url(*engine, server.url("/gone.json"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(),
            "Network error: HTTP 404 Not Found from '" + server.url("/gone.json") + "'");

  const fs::path file = root() / "m.json";
  std::ofstream(file) << R"({"version": "f1", "services": {}})";
  auto read = from_file(*engine, file.string());
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(latest(*engine)->source, file.string());
  EXPECT_EQ(latest(*engine)->version, "f1");
}

TEST_F(ManifestIntake, FilesThatAreNoRegularFileOrFailToValidateAreRefusedWithoutHanging) {
  auto engine = make_engine();
  const fs::path fifo = root() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path folder = root() / "folder";
  fs::create_directories(folder);
  // A FIFO without a writer blocks a plain open for reading, and /dev/zero has no end, so a reader
  // that did not look at the kind of file first would hang here. All four paths must give the same
  // error kind.
  for (const fs::path& path : {fifo, folder, fs::path("/dev/zero"), root() / "missing.json"}) {
    auto result = from_file(*engine, path.string());
    ASSERT_FALSE(result) << path;
    EXPECT_EQ(result.error().kind(), ErrorKind::FileSystem) << path;
    EXPECT_NE(result.error().to_string().find("Failed to read manifest file: "), std::string::npos) << result.error();
  }

  // A dependency on a service that does not exist: refused as text, accepted as an object.
  const std::string text = R"({"version": "d", "services": {"api": {"label": "", "source": "http://127.0.0.1:9/a.tar.gz",
      "type": "binary", "binary": "bin/a", "depends_on": ["nowhere"]}}})";
  const fs::path file = root() / "dangling.json";
  std::ofstream(file) << text;
  auto refused = from_file(*engine, file.string());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), ErrorKind::Manifest);

  manifest::Manifest object = sample_manifest("d");
  object.services.at("api").depends_on = {"nowhere"};
  EXPECT_TRUE(set(*engine, object));
  EXPECT_FALSE(from_file(*engine, "").has_value());
  // Still the object set above: the refused empty path has not touched it.
  EXPECT_EQ(desired(*engine)->version, "d");
}

TEST_F(ManifestIntake, TheListingLeavesOutEntriesWithoutAnAppliedTime) {
  auto engine = make_engine();
  ASSERT_TRUE(set(*engine, sample_manifest("1")));
  ASSERT_TRUE(set(*engine, sample_manifest("2")));
  {
    store::testing::RawDatabase raw(default_config().data_dir / "corvane.db");
    // A raw write skips the stamp that append_manifest adds, and sample_manifest sets no time, so
    // this record has none.
    raw.put("manifest:undated", manifest::to_json(sample_manifest("undated")));
  }
  auto all = engine->store().list_manifests();
  ASSERT_TRUE(all);
  // The store returns the undated record too; the engine's own listing filters it out and puts the
  // newest first.
  EXPECT_EQ(all->size(), 3U);
  auto listed = engine->list_manifests();
  ASSERT_TRUE(listed);
  EXPECT_EQ(store::testing::versions_of(*listed), (std::vector<std::string>{"2", "1"}));
}

}  // namespace
}  // namespace corvane::orchestrator::testing
