#pragma once
// The steps every manifest takes before it is put in force: fitted to the host platform (the form
// the history keeps), then given the user's overrides and rendered with the host's and the engine's
// values (the form the reconciler works towards).

#include <optional>
#include <utility>

#include "error/result.hpp"
#include "manifest/manifest.hpp"
#include "manifest/service_overrides.hpp"
#include "manifest/template_vars.hpp"
#include "base/platform.hpp"

namespace corvane::orchestrator::pipeline {

struct ProcessedManifests {
  manifest::Manifest resolved;
  manifest::Manifest processed;
};

struct ManifestPipeline {
  base::Platform platform;
  std::optional<manifest::ServiceOverrides> overrides;
  manifest::HostVars host_vars;
  manifest::OrchestratorVars orchestrator_vars;

  // Leaves `manifest` unchanged. In the processed form every service's name is its key: the key is
  // the identity the reconciler and the overrides go by, whatever name the document gave.
  Result<ProcessedManifests> process(const manifest::Manifest& manifest) const;
};

}  // namespace corvane::orchestrator::pipeline
