// The log-pattern method of HealthChecker: does the tail of the service's stdout log match?

#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <re2/re2.h>

#include "log/log.hpp"
#include "reconciler/health/health_checker.hpp"
#include "reconciler/health/health_log.hpp"
#include "reconciler/health/log_tail.hpp"
#include "base/path_text.hpp"
#include "runtime/run_blocking.hpp"

namespace corvane::reconciler::health {

namespace asio = boost::asio;

namespace {

// Linear-time matching, so neither a pattern nor a line can make the search blow up; look-around
// and back-references are refused when compiled.
std::shared_ptr<const re2::RE2> compile(const std::string& pattern) {
  re2::RE2::Options options;
  options.set_log_errors(false);
  // An unusable pattern does not throw here; it shows in ok(), which the caller tests before
  // searching. Shared ownership lets a search on the pool keep the expression alive after the
  // coroutine is gone.
  return std::make_shared<const re2::RE2>(pattern, options);
}

// The match is unanchored and made line by line, so ^ and $ mean the ends of one line and no match
// spans two. No lines at all gives false.
bool any_line_matches(const std::vector<std::string>& lines, const re2::RE2& expression) {
  for (const std::string& line : lines) {
    if (re2::RE2::PartialMatch(line, expression)) return true;
  }
  return false;
}

}  // namespace

// Compiles the pattern, locates the log, searches its tail on the blocking pool, then compares the
// result with what the pattern is meant to show. A bad pattern or a missing log is an unhealthy
// verdict, while a failed read is returned as an error. `instance` is held by reference across the
// wait, so it must outlive the call.
asio::awaitable<Result<HealthStatus>> HealthChecker::check_log_pattern(const ServiceInstance& instance,
                                                                       std::string pattern,
                                                                       bool indicates_health) const {
  const std::string& service = instance.service.name;
  log::debug(log_target, "Performing log pattern health check",
             {{"service", service}, {"pattern", pattern}, {"indicates_health", indicates_health}});

  std::shared_ptr<const re2::RE2> expression = compile(pattern);
  if (!expression->ok()) {
    const std::string& error = expression->error();
    log::error(log_target, "Invalid regex pattern for log health check",
               {{"service", service}, {"pattern", pattern}, {"error", error}});
    co_return HealthStatus::unhealthy(fmt::format("Invalid pattern: {}", error));
  }

  if (!instance.status.stdout_path) {
    log::debug(log_target, "No stdout log path configured for pattern health check", {{"service", service}});
    co_return HealthStatus::unhealthy("No log file configured");
  }
  const std::filesystem::path log_path = *instance.status.stdout_path;
  struct stat info {};
  if (::stat(log_path.c_str(), &info) == -1) {
    log::debug(log_target, "Log file not found for pattern health check",
               {{"service", service}, {"log_path", base::path_text(log_path)}});
    co_return HealthStatus::unhealthy("Log file not found");
  }

  // The file is read and searched on the blocking pool; the call owns what it uses, since a caller
  // that gives up does not stop it.
  auto search = [log_path, expression]() -> Result<bool> {
    Result<std::vector<std::string>> lines = read_log_tail(log_path);
    if (!lines) return fail(std::move(lines.error()));
    return any_line_matches(*lines, *expression);
  };
  Result<bool> found = co_await runtime::run_blocking(*blocking_pool_, std::move(search));
  // A path that exists but cannot be read as a log ends here: a directory passes the stat above,
  // then fails in read_log_tail with EISDIR.
  if (!found) co_return fail(std::move(found.error()));
  const bool pattern_found = *found;

  // Passes when both are equal: the pattern was found and indicates health, or was absent and
  // indicates failure. An empty log therefore passes when indicates_health is false and fails when
  // it is true.
  if (pattern_found == indicates_health) {
    log_passed(passed_level(instance.status.health.status), "Log pattern health check passed",
               {{"service", service}, {"pattern", pattern}, {"pattern_found", pattern_found}});
    co_return HealthStatus::healthy();
  }
  log::warn(log_target, "Log pattern health check failed",
            {{"service", service},
             {"pattern", pattern},
             {"pattern_found", pattern_found},
             {"indicates_health", indicates_health}});
  co_return HealthStatus::unhealthy(pattern_found
                                        ? fmt::format("Pattern '{}' found in logs (indicates failure)", pattern)
                                        : fmt::format("Pattern '{}' not found in logs", pattern));
}

}  // namespace corvane::reconciler::health
