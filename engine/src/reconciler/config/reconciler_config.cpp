/*
 * Parses, checks and prints the reconciler's settings. Validation runs from cheap to costly: the
 * two durations and the download count first, then the creation of both folders, then a write test
 * in each. The first failure ends it, so a bad setting is reported before any folder is made.
 * Creating folders and writing or removing the probe file run on the blocking pool while the
 * coroutine waits.
 */
#include "reconciler/config/reconciler_config.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <system_error>

#include <fmt/format.h>

#include "base/posix_io.hpp"
#include "reconciler/config/config_messages.hpp"
#include "reconciler/types/debug_text.hpp"
#include "base/path_text.hpp"
#include "runtime/run_blocking.hpp"
#include "base/unique_fd.hpp"

namespace corvane::reconciler::config {

namespace fs = std::filesystem;
using std::chrono::nanoseconds;

namespace {

// Empty when it worked.
std::error_code write_probe(const fs::path& file) {
  // O_TRUNC lets a probe file left by an earlier run be used again; O_NOFOLLOW makes the open fail
  // when the name is a symbolic link, so no file elsewhere is truncated.
  base::UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd) return base::last_os_error();
  if (const std::error_code error = base::write_all(fd.get(), "test")) return error;
  // Closed by hand because close can still report a failed write; release gives up ownership
  // first, so the descriptor is not closed twice.
  if (::close(fd.release()) != 0) return base::last_os_error();
  return {};
}

std::error_code remove_probe(const fs::path& file) {
  if (::unlink(file.c_str()) != 0) return base::last_os_error();
  return {};
}

std::error_code create_folder(const fs::path& folder) {
  std::error_code error;
  // Creates missing parents too, and reports no error if the folder has appeared since the caller
  // looked.
  fs::create_directories(folder, error);
  return error;
}

// A path that cannot be examined counts as missing.
bool path_exists(const fs::path& path) {
  std::error_code ignored;
  return fs::exists(path, ignored);
}

// The folder is taken by value so that it lives in the coroutine across the wait; the failure text
// is only a view and must outlive the call, as the literals passed by validate do.
boost::asio::awaitable<Result<void>> create_if_missing(fs::path folder, std::string_view failure,
                                                       runtime::BlockingPool& pool) {
  if (path_exists(folder)) co_return Result<void>{};
  auto create = [folder] { return create_folder(folder); };
  if (std::error_code error = co_await runtime::run_blocking(pool, std::move(create))) {
    co_return fail(folder_error(folder, failure, error));
  }
  co_return Result<void>{};
}

// A path that exists but is no folder fails here, with the write-test message.
boost::asio::awaitable<Result<void>> probe_writable(fs::path folder, std::string_view failure,
                                                    runtime::BlockingPool& pool) {
  const fs::path probe = folder / probe_file_name;
  auto write = [probe] { return write_probe(probe); };
  if (std::error_code error = co_await runtime::run_blocking(pool, std::move(write))) {
    co_return fail(folder_error(folder, failure, error));
  }
  // Removal is a step of its own so that its failure gets its own message: by then the folder has
  // proved writable.
  auto remove = [probe] { return remove_probe(probe); };
  if (std::error_code error = co_await runtime::run_blocking(pool, std::move(remove))) {
    co_return fail(folder_error(folder, "Failed to remove test file: {}", error));
  }
  co_return Result<void>{};
}

// The interval must be usable as a timer's period, and its multiples as the cycle's time limit and
// the hung threshold.
Result<void> check_interval(const ReconcilerConfig& config, const ReconcilerLimits& limits) {
  auto interval = config.reconcile_interval_duration();
  if (!interval) return fail(invalid_interval(config.reconcile_interval, interval.error().to_string()));
  if (*interval <= nanoseconds::zero()) {
    return fail(invalid_interval(config.reconcile_interval, "the interval must be greater than zero"));
  }
  // The larger factor covers both products. Dividing the maximum avoids the overflow that
  // multiplying could cause, and a factor of 0 skips the division. With factor 3 and a 64-bit
  // count, the longest interval accepted is 3074457345618258602 ns, about 97 years.
  const std::uint32_t factor = std::max(limits.cycle_limit_factor, limits.hung_factor);
  if (factor > 0 && interval->count() > std::numeric_limits<nanoseconds::rep>::max() / factor) {
    return fail(invalid_interval(config.reconcile_interval,
                                 fmt::format("{} times the interval exceeds the longest duration", factor)));
  }
  return {};
}

}  // namespace

// Parsed anew on each call, so the result follows the current text and can fail each time.
tl::expected<nanoseconds, base::DurationError> ReconcilerConfig::reconcile_interval_duration() const {
  return base::parse_duration(reconcile_interval);
}

tl::expected<nanoseconds, base::DurationError> ReconcilerConfig::forced_shutdown_timeout_duration() const {
  return base::parse_duration(forced_shutdown_timeout);
}

// The configuration, the limits and the pool are used by reference, so they must stay alive until
// the awaitable has finished.
boost::asio::awaitable<Result<void>> ReconcilerConfig::validate(const ReconcilerLimits& limits,
                                                                runtime::BlockingPool& pool) const {
  if (auto interval = check_interval(*this, limits); !interval) co_return interval;
  // Only whether the text parses matters here; the value is dropped.
  if (auto forced = forced_shutdown_timeout_duration(); !forced) {
    co_return fail(CorvaneError::config(fmt::format("Invalid forced_shutdown_timeout '{}': {}",
                                                    forced_shutdown_timeout, forced.error().to_string())));
  }
  if (max_parallel_downloads == 0) {
    co_return fail(CorvaneError::config("max_parallel_downloads must be greater than 0"));
  }
  // Both folders are created before either is probed, so a failed write test of the data folder
  // can leave a new cache folder behind.
  if (auto made = co_await create_if_missing(data_dir, "Failed to create data directory: {}", pool); !made) {
    co_return made;
  }
  if (auto made = co_await create_if_missing(cache_dir, "Failed to create cache directory: {}", pool); !made) {
    co_return made;
  }
  if (auto probed = co_await probe_writable(data_dir, "Data directory is not writable: {}", pool); !probed) {
    co_return probed;
  }
  co_return co_await probe_writable(cache_dir, "Cache directory is not writable: {}", pool);
}

// Text and paths go through debug_quoted, while the download count is printed bare.
std::string debug_text(const ReconcilerConfig& config) {
  return fmt::format(
      "ReconcilerConfig {{ reconcile_interval: {}, data_dir: {}, cache_dir: {}, max_parallel_downloads: {}, "
      "forced_shutdown_timeout: {} }}",
      debug_quoted(config.reconcile_interval), debug_quoted(base::path_text(config.data_dir)),
      debug_quoted(base::path_text(config.cache_dir)), config.max_parallel_downloads,
      debug_quoted(config.forced_shutdown_timeout));
}

}  // namespace corvane::reconciler::config
