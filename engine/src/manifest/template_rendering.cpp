#include <string>
#include <utility>

#include <fmt/format.h>

#include "manifest/manifest.hpp"
#include "manifest/service.hpp"
#include "manifest/template_vars.hpp"
#include "utils/handlebars/render.hpp"

namespace corvane::manifest {

namespace {

namespace handlebars = utils::handlebars;

CorvaneError render_failure(std::string_view label, const handlebars::RenderError& error) {
  return CorvaneError::template_error(fmt::format("Failed to render {}: {}", label, error.to_string()));
}

// Replaces `field` by its rendering. The label is only spelled out when the rendering fails, so
// that a service with many values builds no label text on the way.
template <class Label>
Result<void> render_field(std::string& field, const document::Value& context, Label&& label) {
  auto rendered = handlebars::render(field, context);
  if (!rendered) return fail(render_failure(label(), rendered.error()));
  field = std::move(*rendered);
  return {};
}

Result<void> render_entries(std::map<std::string, std::string>& entries, const document::Value& context,
                            std::string_view label_prefix) {
  for (auto& [key, value] : entries) {
    auto rendered = render_field(value, context, [&] { return fmt::format("{}.{}", label_prefix, key); });
    if (!rendered) return rendered;
  }
  return {};
}

}  // namespace

Result<std::string> Service::render_template(std::string_view text, const document::Value& context,
                                             std::string_view label) {
  auto rendered = handlebars::render(text, context);
  if (!rendered) return fail(render_failure(label, rendered.error()));
  return std::move(*rendered);
}

Result<void> Service::render_with(const ManifestVars& vars) {
  const document::Value context = template_context(vars, *this);
  if (auto rendered = render_field(source, context, [] { return std::string("source"); }); !rendered) return rendered;
  if (StaticConfig* settings = config.as_static()) return render_entries(settings->runtime_config, context, "runtime_config");
  BinaryConfig& settings = *config.as_binary();
  if (auto rendered = render_entries(settings.env, context, "env"); !rendered) return rendered;
  for (std::size_t i = 0; i < settings.args.size(); ++i) {
    auto rendered = render_field(settings.args[i], context, [i] { return fmt::format("args[{}]", i); });
    if (!rendered) return rendered;
  }
  return {};
}

Result<void> Manifest::render_with(HostVars host, OrchestratorVars orchestrator) {
  const ManifestVars vars{std::move(host), std::move(orchestrator), version};
  for (auto& [key, service] : services) {
    if (auto rendered = service.render_with(vars); !rendered) return rendered;
  }
  return {};
}

}  // namespace corvane::manifest
