#pragma once
// What the engine hands the reconciler when it builds it: the loop's period, the two folders, how
// many services a cycle lets work at once, and the upper bound of a stop's grace period.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <tl/expected.hpp>

#include "error/result.hpp"
#include "reconciler/config/reconciler_limits.hpp"
#include "base/duration.hpp"
#include "runtime/blocking_pool.hpp"

namespace corvane::reconciler::config {

struct ReconcilerConfig {
  std::string reconcile_interval = "5s";
  std::filesystem::path data_dir;
  std::filesystem::path cache_dir;
  std::size_t max_parallel_downloads = 3;
  std::string forced_shutdown_timeout = "30s";

  // The parsed texts; no default is applied here.
  tl::expected<std::chrono::nanoseconds, base::DurationError> reconcile_interval_duration() const;
  tl::expected<std::chrono::nanoseconds, base::DurationError> forced_shutdown_timeout_duration() const;

  // Checks the values, creates the two folders when missing and proves each writable with a probe
  // file. The interval must also be above zero and survive the multiplications of `limits`. File
  // work runs on `pool`.
  boost::asio::awaitable<Result<void>> validate(const ReconcilerLimits& limits,
                                                runtime::BlockingPool& pool) const;

  friend bool operator==(const ReconcilerConfig&, const ReconcilerConfig&) = default;
};

// ReconcilerConfig { reconcile_interval: "5s", data_dir: "/d", cache_dir: "/c",
// max_parallel_downloads: 3, forced_shutdown_timeout: "30s" }
std::string debug_text(const ReconcilerConfig& config);

}  // namespace corvane::reconciler::config
