#include "shell/engine_config.hpp"

#include "orchestrator/config/default_dirs.hpp"

namespace app_lib {

corvane::orchestrator::config::OrchestratorConfig embedded_engine_config(
    const corvane::orchestrator::config::Environment& environment) {
  namespace config = corvane::orchestrator::config;
  // Looked up afresh for each field; the defaults' own directories are discarded.
  const auto data_dir = config::default_data_dir(environment, kEngineDirectoryName);
  const auto cache_dir = config::default_cache_dir(environment, kEngineDirectoryName);
  config::OrchestratorConfig engine = config::OrchestratorConfig::defaults(environment);
  engine.data_dir = data_dir;
  engine.cache_dir = cache_dir;
  return engine;
}

}  // namespace app_lib
