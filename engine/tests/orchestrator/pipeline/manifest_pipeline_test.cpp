/*
 * Checks how one incoming manifest becomes two forms: a resolved one that still reads like the
 * document, and a processed one with the service key as name, overrides merged in and templates
 * rendered. The pipeline gets fixed host and orchestrator values, so rendered results can be
 * compared as literal text. The last test feeds in a template that cannot render and looks at the
 * kind of the error.
 */
#include "orchestrator/pipeline/manifest_pipeline.hpp"

#include <gtest/gtest.h>

#include "manifest/manifest_test_support.hpp"
#include "manifest/service_overrides.hpp"

namespace corvane::orchestrator::pipeline {
namespace {

// Overrides arrive as an optional so that a test can tell "none given" from "an empty set".
ManifestPipeline pipeline_with(std::optional<manifest::ServiceOverrides> overrides) {
  ManifestPipeline pipeline;
  pipeline.platform = {"linux", "amd64"};
  pipeline.overrides = std::move(overrides);
  pipeline.host_vars = {"linux", "amd64", "10.0.0.7", "/home/ada", "secret"};
  pipeline.orchestrator_vars = {"0.1.2", "/var/lib/corvane", "/var/cache/corvane"};
  return pipeline;
}

// The document names its service "Web API" under the key "web": the key is what overrides and the
// reconciler go by.
manifest::Manifest document() {
  // LAN shows a host value being filled in; NAME shows whether rendering sees the key or the
  // document's own name.
  auto manifest = manifest::Manifest::from_string(R"({"version": "3", "services": {"web": {
      "name": "Web API", "label": "", "source": "https://example.org/web.tar.gz", "type": "binary",
      "binary": "bin/web", "env": {"LAN": "{{HostLanIp}}", "NAME": "{{ServiceName}}"}}}})");
  EXPECT_TRUE(manifest) << manifest.error().to_string();
  return *manifest;
}

manifest::ServiceOverrides extra_env_for(const std::string& name) {
  // The name is pasted into the JSON unescaped, so it must hold no quotes or backslashes.
  auto overrides = manifest::service_overrides_from_json("{\"" + name + "\": {\"env\": {\"EXTRA\": \"yes\"}}}");
  EXPECT_TRUE(overrides);
  return *overrides;
}

TEST(ManifestPipeline, TheResolvedFormKeepsTheDocumentAndTheProcessedOneCarriesKeysOverridesAndValues) {
  const manifest::Manifest incoming = document();
  auto forms = pipeline_with(extra_env_for("web")).process(incoming);
  ASSERT_TRUE(forms) << forms.error().to_string();

  EXPECT_EQ(forms->resolved.services.at("web").name, "Web API");
  EXPECT_EQ(forms->resolved.services.at("web").config.as_binary()->env,
            (std::map<std::string, std::string>{{"LAN", "{{HostLanIp}}"}, {"NAME", "{{ServiceName}}"}}));

  const manifest::Service& processed = forms->processed.services.at("web");
  EXPECT_EQ(processed.name, "web");
  // NAME renders to "web", not "Web API", so rendering must see the key as the service's name.
  // EXTRA comes from the override and is added beside the document's own entries.
  EXPECT_EQ(processed.config.as_binary()->env,
            (std::map<std::string, std::string>{{"EXTRA", "yes"}, {"LAN", "10.0.0.7"}, {"NAME", "web"}}));
  EXPECT_EQ(incoming, document()) << "the incoming manifest is left unchanged";
}

TEST(ManifestPipeline, OverridesApplyOnlyWhenPresentAndByKey) {
  struct Case {
    const char* what;
    std::optional<manifest::ServiceOverrides> overrides;
    bool extra;
  };
  const Case cases[] = {
      {"no overrides", std::nullopt, false},
      {"an empty set", manifest::ServiceOverrides{}, false},
      {"by key", extra_env_for("web"), true},
      {"by the document's name", extra_env_for("Web API"), false},
  };
  for (const Case& c : cases) {
    auto forms = pipeline_with(c.overrides).process(document());
    ASSERT_TRUE(forms) << c.what;
    EXPECT_EQ(forms->processed.services.at("web").config.as_binary()->env.contains("EXTRA"), c.extra) << c.what;
  }
}

TEST(ManifestPipeline, ATemplateThatDoesNotRenderFailsWithTheTemplateKind) {
  manifest::Manifest broken = document();
  // The block is opened but has no closing tag, so the error comes from rendering and not from
  // reading the manifest.
  broken.services.at("web").config.as_binary()->env["BAD"] = "{{#if HostArch}}open";
  auto forms = pipeline_with(std::nullopt).process(broken);
  ASSERT_FALSE(forms);
  EXPECT_EQ(forms.error().kind(), ErrorKind::Template);
}

}  // namespace
}  // namespace corvane::orchestrator::pipeline
