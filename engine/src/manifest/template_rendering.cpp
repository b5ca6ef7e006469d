#include <string>
#include <utility>

#include <fmt/format.h>

#include "manifest/manifest.hpp"
#include "manifest/service.hpp"
#include "manifest/template_vars.hpp"
#include "handlebars/render.hpp"

namespace corvane::manifest {

namespace {


CorvaneError render_failure(std::string_view label, const handlebars::RenderError& error) {
  return CorvaneError::template_error(fmt::format("Failed to render {}: {}", label, error.to_string()));
}

// Replaces `field` by its rendering. The label is only spelled out when the rendering fails, so
// that a service with many values builds no label text on the way.
template <class Label>
Result<void> render_field(std::string& field, const document::Value& context, handlebars::RenderBudget& budget,
                          Label&& label) {
  auto rendered = handlebars::render(field, context, budget);
  if (!rendered) return fail(render_failure(label(), rendered.error()));
  field = std::move(*rendered);
  return {};
}

Result<void> render_entries(std::map<std::string, std::string>& entries, const document::Value& context,
                            handlebars::RenderBudget& budget, std::string_view label_prefix) {
  for (auto& [key, value] : entries) {
    auto rendered = render_field(value, context, budget, [&] { return fmt::format("{}.{}", label_prefix, key); });
    if (!rendered) return rendered;
  }
  return {};
}

// Every value of the service draws on `budget`, so that many values cannot together produce or do
// what one may not.
Result<void> render_service(Service& service, const ManifestVars& vars, handlebars::RenderBudget& budget) {
  const document::Value context = template_context(vars, service);
  if (auto rendered = render_field(service.source, context, budget, [] { return std::string("source"); }); !rendered) {
    return rendered;
  }
  if (StaticConfig* settings = service.config.as_static()) {
    return render_entries(settings->runtime_config, context, budget, "runtime_config");
  }
  BinaryConfig& settings = *service.config.as_binary();
  if (auto rendered = render_entries(settings.env, context, budget, "env"); !rendered) return rendered;
  for (std::size_t i = 0; i < settings.args.size(); ++i) {
    auto rendered = render_field(settings.args[i], context, budget, [i] { return fmt::format("args[{}]", i); });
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
  handlebars::RenderBudget budget;
  return render_service(*this, vars, budget);
}

Result<void> Manifest::render_with(HostVars host, OrchestratorVars orchestrator) {
  const ManifestVars vars{std::move(host), std::move(orchestrator), version};
  // One budget for the whole manifest: its size bounds the number of values, not what they render.
  handlebars::RenderBudget budget;
  for (auto& [key, service] : services) {
    if (auto rendered = render_service(service, vars, budget); !rendered) return rendered;
  }
  return {};
}

}  // namespace corvane::manifest
