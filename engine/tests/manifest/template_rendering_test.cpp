/*
 * Checks how templates in a service are filled from the host, orchestrator and manifest values and
 * from the service's own name and port. Most tests read a service from JSON, call render_with on
 * it and compare the fields afterwards; one calls the single-template renderer with a context
 * directly. Rendering changes the service in place, so a failure leaves earlier fields rendered
 * and later ones as they were. The last test works on a whole manifest, which supplies its own
 * version to its services.
 */
#include <string>

#include <gtest/gtest.h>

#include "manifest/manifest.hpp"
#include "manifest/template_vars.hpp"
#include "manifest_test_support.hpp"
#include "service_from_json.hpp"
#include "handlebars/render.hpp"

namespace corvane::manifest {
namespace {

// The expected strings below repeat these values, so a change here has to be made there too.
ManifestVars test_vars() {
  HostVars host{"linux", "amd64", "192.168.1.20", "/home/ada", "9b2f4c1e-7d3a-4e8b-a1c5-0f6e2d9b8a71"};
  OrchestratorVars orchestrator{"0.1.2", "/var/lib/x", "/var/cache/x"};
  return ManifestVars{std::move(host), std::move(orchestrator), "2.0"};
}

// Renders `text` as the one env value of a binary service named web without a port.
std::string rendered_env_value(std::string_view text, const ManifestVars& vars = test_vars()) {
  Service service = service_from(R"({"name": "web", "label": "Web", "source": "S", "type": "binary", "binary": "b"})");
  // The template is set after parsing, so quotes and backslashes in it need no JSON escaping.
  service.config.as_binary()->env["V"] = std::string(text);
  // A failure comes back as the error's text, so it shows up in the caller's comparison instead of
  // passing for a rendered value.
  if (auto rendered = service.render_with(vars); !rendered) return rendered.error().to_string();
  return service.config.as_binary()->env.at("V");
}

TEST(TemplateRendering, OffersEveryVariableOfTheContext) {
  struct Case {
    std::string text;
    std::string expected;
  };
  // The service has no port, so ServicePort gives 0. A service folder is the orchestrator folder
  // plus services and the name: /var/lib/x becomes /var/lib/x/services/web. An unknown variable
  // renders as nothing, and text outside braces is left alone.
  const Case cases[] = {
      {"{{HostPlatform}}-{{HostArch}}", "linux-amd64"},
      {"http://{{HostLanIp}}:{{ServicePort}}/", "http://192.168.1.20:0/"},
      {"{{HostHomeDir}}", "/home/ada"},
      {"{{HostTransientSecret}}", "9b2f4c1e-7d3a-4e8b-a1c5-0f6e2d9b8a71"},
      {"{{OrchestratorVersion}} {{ManifestVersion}}", "0.1.2 2.0"},
      {"{{OrchestratorDataDir}} {{OrchestratorCacheDir}}", "/var/lib/x /var/cache/x"},
      {"{{ServiceName}}", "web"},
      {"{{ServiceDataDir}}", "/var/lib/x/services/web"},
      {"{{ServiceCacheDir}}", "/var/cache/x/services/web"},
      {"before-{{NotAVariable}}-after", "before--after"},
      {"no braces at all, = & < stay", "no braces at all, = & < stay"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(rendered_env_value(c.text), c.expected);
  }
  // The cases above use 13 known names between them, so a variable added to the context without a
  // case here breaks this count.
  EXPECT_EQ(template_context(test_vars(), Service{}).members().size(), 13u);
}

TEST(TemplateRendering, EscapesDoubleBraceSubstitutionsOnly) {
  ManifestVars vars = test_vars();
  // Holds each character that the double-brace form is expected to escape: = & < > " ' and the
  // backtick.
  vars.host.home_dir = R"(/h/a=b&c<d>"e'f`g)";
  struct Case {
    std::string text;
    std::string expected;
  };
  // Double braces turn = into &#x3D; and & into &amp;, while triple braces give the value
  // unchanged. The last case shows that only the substituted value is escaped, not the = and & of
  // the template around it.
  const Case cases[] = {
      {"{{HostHomeDir}}", "/h/a&#x3D;b&amp;c&lt;d&gt;&quot;e&#x27;f&#x60;g"},
      {"{{{HostHomeDir}}}", R"(/h/a=b&c<d>"e'f`g)"},
      {"x=&{{ServiceName}}", "x=&web"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(rendered_env_value(c.text, vars), c.expected);
  }
}

TEST(TemplateRendering, ServicePortIsTheConfiguredPortOrZero) {
  struct Case {
    std::string service;
    std::string rendered_source;
  };
  const Case cases[] = {
      {R"("type": "binary", "binary": "b")", "port 0"},
      {R"("type": "binary", "binary": "b", "port": 9000)", "port 9000"},
      {R"("type": "static", "port": 8080)", "port 8080"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.service);
    // Each case is only the tail of the object: the source template comes first, and the closing
    // brace is added here.
    Service service = service_from(R"({"name": "web", "label": "Web", "source": "port {{ServicePort}}", )" + c.service + "}");
    ASSERT_TRUE(service.render_with(test_vars()));
    EXPECT_EQ(service.source, c.rendered_source);
  }
}

TEST(TemplateRendering, ServiceFoldersAreLossyTextOfThePathJoins) {
  ManifestVars vars = test_vars();
  // The byte 0xFF can never occur in UTF-8, but a Linux path may hold it.
  vars.orchestrator.data_dir = "/var/lib/\xff";
  // EF BF BD is the UTF-8 form of U+FFFD, the replacement character, which takes the place of the
  // bad byte.
  EXPECT_EQ(rendered_env_value("{{{ServiceDataDir}}}", vars), "/var/lib/\xEF\xBF\xBD/services/web");
}

TEST(TemplateRendering, RendersOnlyTheTemplatedFieldsAndNeverKeys) {
  Service binary = service_from(R"({
      "name": "web", "label": "{{ServiceName}}", "description": "{{ServiceName}}", "source": "{{ServiceName}}.tar.gz",
      "health_check": {"method": "http", "endpoint": "/{{ServiceName}}"}, "depends_on": ["{{ServiceName}}"],
      "type": "binary", "binary": "bin/{{ServiceName}}",
      "env": {"{{ServiceName}}": "{{ServiceName}}"}, "args": ["--name", "{{ServiceName}}"]})");
  // Copied before rendering, so each field not reassigned below must keep its braces: label,
  // description, the health check's endpoint, depends_on and binary.
  Service expected = binary;
  expected.source = "web.tar.gz";
  // The env key keeps its braces while its value becomes web.
  expected.config.as_binary()->env = {{"{{ServiceName}}", "web"}};
  expected.config.as_binary()->args = {"--name", "web"};
  ASSERT_TRUE(binary.render_with(test_vars()));
  EXPECT_EQ(binary, expected);

  Service site = service_from(R"({
      "name": "site", "label": "Site", "source": "{{ServiceName}}.zip", "type": "static", "port": 80,
      "root_path": "/{{ServiceName}}", "index_file": "{{ServiceName}}.html",
      "runtime_config": {"{{ServicePort}}": "{{ServicePort}}", "api": "http://{{HostLanIp}}:9000"}})");
  // Here root_path and index_file are the fields that must stay unrendered.
  expected = site;
  expected.source = "site.zip";
  // The port 80 reaches the value as text, and the key with the same template is untouched.
  expected.config.as_static()->runtime_config = {{"{{ServicePort}}", "80"}, {"api", "http://192.168.1.20:9000"}};
  ASSERT_TRUE(site.render_with(test_vars()));
  EXPECT_EQ(site, expected);
}

TEST(TemplateRendering, FailureNamesTheFieldAndKeepsWhatWasRenderedBefore) {
  struct Case {
    std::string service;
    std::string label;
  };
  // The label is the path to the failing field. List positions count from 0, so the third argument
  // is args[2], and a map key is appended as it stands, even with a dot in it, as in
  // runtime_config.api.url.
  const Case cases[] = {
      {R"("source": "{{ServiceName", "type": "binary", "binary": "b", "env": {"E": "{{ServiceName}}"})", "source"},
      {R"("source": "S", "type": "binary", "binary": "b", "env": {"A": "{{ServiceName}}", "B": "{{#if}}x{{/if}}"})",
       "env.B"},
      {R"("source": "S", "type": "binary", "binary": "b", "env": {"A": "{{ServiceName}}"},
          "args": ["{{ServiceName}}", "ok", "{{ServiceName", "{{ServiceName}}"])",
       "args[2]"},
      {R"("source": "S", "type": "static", "port": 80, "runtime_config": {"api.url": "{{/if}}"})",
       "runtime_config.api.url"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Service service = service_from(R"({"name": "web", "label": "Web", )" + c.service + "}");
    auto rendered = service.render_with(test_vars());
    ASSERT_FALSE(rendered);
    EXPECT_EQ(rendered.error().kind(), ErrorKind::Template);
    // Only the start is compared, because the renderer's own description follows the label.
    EXPECT_TRUE(rendered.error().to_string().starts_with("Template error: Failed to render " + c.label + ": "))
        << rendered.error().to_string();
    // Shows how far the work got: env and the arguments before position 2 are rendered, while the
    // broken argument and the valid one after it keep their braces.
    if (const BinaryConfig* binary = service.config.as_binary(); binary && c.label == "args[2]") {
      EXPECT_EQ(binary->env.at("A"), "web") << "env is rendered before args";
      EXPECT_EQ(binary->args, (std::vector<std::string>{"web", "ok", "{{ServiceName", "{{ServiceName}}"}));
    }
  }
}

TEST(TemplateRendering, RenderTemplateDetailIsTheLabelAndTheRenderersDescription) {
  const document::Value context = template_context(test_vars(), Service{});
  auto rendered = Service::render_template("{{ServiceName", context, "env.PORT");
  ASSERT_FALSE(rendered);
  // The same broken text goes straight to the renderer, so the expected detail follows its wording
  // instead of repeating it here.
  const auto renderer_error = handlebars::render("{{ServiceName", context);
  ASSERT_FALSE(renderer_error);
  EXPECT_EQ(rendered.error(), CorvaneError::template_error("Failed to render env.PORT: " + renderer_error.error().to_string()));

  auto ok = Service::render_template("{{HostArch}}", context, "source");
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, "amd64");
}

TEST(ManifestRendering, RendersEveryServiceWithTheManifestVersion) {
  // A manifest without services has nothing to render and succeeds.
  Manifest empty;
  EXPECT_TRUE(empty.render_with(test_vars().host, test_vars().orchestrator));

  Manifest manifest;
  // Differs from the 2.0 in test_vars, so a result ending in @3.1 can only come from the
  // manifest's own version.
  manifest.version = "3.1";
  manifest.services["a"] = service_from(R"({"name": "a", "label": "A", "source": "{{ServiceName}}@{{ManifestVersion}}",
                                            "type": "binary", "binary": "b"})");
  manifest.services["b"] = service_from(R"({"name": "b", "label": "B", "source": "{{ServiceName}}@{{ManifestVersion}}",
                                            "type": "static", "port": 1})");
  ASSERT_TRUE(manifest.render_with(test_vars().host, test_vars().orchestrator));
  EXPECT_EQ(manifest.services.at("a").source, "a@3.1");
  EXPECT_EQ(manifest.services.at("b").source, "b@3.1");
}

}  // namespace
}  // namespace corvane::manifest
