/*
 * Takes one parsed manifest through the whole processing chain and checks the finished service.
 * `processed` does the work on a copy, so the test can feed it the same manifest three times,
 * twice with one LAN address and once with another, and compare the results and their hashes.
 */
#include <string>

#include <gtest/gtest.h>

#include "manifest/manifest.hpp"
#include "manifest/service_overrides.hpp"
#include "manifest/template_vars.hpp"
#include "manifest_test_support.hpp"

namespace corvane::manifest {
namespace {

// The pipeline's order: resolution, then the overrides, then rendering.
Manifest processed(const Manifest& manifest, const ServiceOverrides& overrides, const std::string& lan_ip) {
  Manifest copy = manifest;
  // ASSERT macros need a void function, so a failed step is only recorded here and the later steps
  // still run.
  EXPECT_TRUE(copy.resolve({"linux", "amd64"}));
  EXPECT_TRUE(copy.override_with(overrides));
  auto rendered = copy.render_with(HostVars{"linux", "amd64", lan_ip, "/home/ada", "secret"},
                                   OrchestratorVars{"0.1.2", "/var/lib/x", "/var/cache/x"});
  EXPECT_TRUE(rendered) << rendered.error().to_string();
  return copy;
}

TEST(ManifestProcessing, OverrideValuesAreRenderedAndTheLanAddressReachesTheRuntimeHash) {
  auto manifest = Manifest::from_string(R"({
      "version": "1.0",
      "services": {"sync": {
          "label": "", "source": "https://example.org/sync-{{HostArch}}.tar.gz",
          "type": "binary", "args": ["--port", "{{ServicePort}}"],
          "variants": {"linux-amd64": {"type": "binary", "binary": "bin/sync", "port": 7000,
                                       "args": ["--data", "{{ServiceDataDir}}"]}}}}})");
  ASSERT_TRUE(manifest) << manifest.error().to_string();
  auto overrides = service_overrides_from_json(R"({"sync": {"env": {"PEER": "{{HostLanIp}}:{{ServicePort}}"}}})");
  ASSERT_TRUE(overrides) << overrides.error().to_string();

  const Manifest at_home = processed(*manifest, *overrides, "192.168.1.20");
  const Service& sync = at_home.services.at("sync");
  EXPECT_EQ(sync.label, "Sync");
  EXPECT_EQ(sync.source, "https://example.org/sync-amd64.tar.gz");
  EXPECT_FALSE(sync.variants);
  EXPECT_EQ(sync.config, ServiceConfig(BinaryConfig{7000, "bin/sync", {{"PEER", "192.168.1.20:7000"}},
                                                    {"--data", "/var/lib/x/services/sync"}}));

  const Manifest elsewhere = processed(*manifest, *overrides, "10.0.0.5");
  EXPECT_EQ(elsewhere.services.at("sync").config.as_binary()->env.at("PEER"), "10.0.0.5:7000");
  // The two runs differ only in the LAN address, which ends up in PEER. That must change the
  // runtime hash but leave the source hash alone.
  EXPECT_NE(sync.calculate_runtime_hash(), elsewhere.services.at("sync").calculate_runtime_hash());
  EXPECT_EQ(sync.calculate_source_hash(), elsewhere.services.at("sync").calculate_source_hash());
  EXPECT_EQ(processed(*manifest, *overrides, "192.168.1.20"), at_home) << "processing is repeatable";
}

}  // namespace
}  // namespace corvane::manifest
