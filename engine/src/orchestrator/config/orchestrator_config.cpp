/*
 * Supplies a default configuration and converts duration texts to nanoseconds on request.
 */
#include "orchestrator/config/orchestrator_config.hpp"

#include "orchestrator/config/default_dirs.hpp"

namespace corvane::orchestrator::config {

OrchestratorConfig OrchestratorConfig::defaults(const Environment& environment) {
  OrchestratorConfig config;
  // Only the two directories depend on the environment; the other fields keep their member
  // initialisers.
  config.data_dir = default_data_dir(environment);
  config.cache_dir = default_cache_dir(environment);
  return config;
}

tl::expected<std::chrono::nanoseconds, base::DurationError>
OrchestratorConfig::manifest_refresh_interval_duration() const {
  // Parsed anew at each call, so an edited text counts from the next call on.
  return base::parse_duration(manifest_refresh_interval);
}

tl::expected<std::chrono::nanoseconds, base::DurationError> OrchestratorConfig::ip_check_interval_duration() const {
  return base::parse_duration(ip_check_interval);
}

}  // namespace corvane::orchestrator::config
