/*
 * Works on two copies in turn: the first is resolved for the platform, the second starts from it
 * and receives names, overrides and rendered values. The first failing step ends the run with its
 * error.
 */
#include "orchestrator/pipeline/manifest_pipeline.hpp"

namespace corvane::orchestrator::pipeline {

Result<ProcessedManifests> ManifestPipeline::process(const manifest::Manifest& manifest) const {
  manifest::Manifest resolved = manifest;
  if (auto done = resolved.resolve(platform); !done) return fail(std::move(done.error()));

  manifest::Manifest processed = resolved;
  for (auto& [key, service] : processed.services) service.name = key;
  if (overrides) {
    if (auto done = processed.override_with(*overrides); !done) return fail(std::move(done.error()));
  }
  // Rendering comes after the overrides, so template expressions inside an override are filled in
  // too.
  if (auto done = processed.render_with(host_vars, orchestrator_vars); !done) return fail(std::move(done.error()));
  return ProcessedManifests{std::move(resolved), std::move(processed)};
}

}  // namespace corvane::orchestrator::pipeline
