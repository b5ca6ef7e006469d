#pragma once
// The engine's configuration, built by the host in code. The loop periods and the time-out are
// human-readable duration texts, parsed by the parts that use them.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>

#include <tl/expected.hpp>

#include "orchestrator/config/environment.hpp"
#include "base/duration.hpp"

namespace corvane::orchestrator::config {

struct OrchestratorConfig {
  std::filesystem::path data_dir;
  std::filesystem::path cache_dir;
  std::string reconcile_interval = "5s";
  std::string manifest_refresh_interval = "5m";
  std::string ip_check_interval = "5s";
  std::string forced_shutdown_timeout = "30s";
  std::size_t max_parallel_downloads = 3;

  // The defaults above with the per-user data and cache directories.
  static OrchestratorConfig defaults(const Environment& environment = process_environment());

  // The parser's result as it is: a text that does not parse is the caller's to replace.
  tl::expected<std::chrono::nanoseconds, base::DurationError> manifest_refresh_interval_duration() const;
  tl::expected<std::chrono::nanoseconds, base::DurationError> ip_check_interval_duration() const;

  friend bool operator==(const OrchestratorConfig&, const OrchestratorConfig&) = default;
};

}  // namespace corvane::orchestrator::config
