#pragma once
// Runs one health check of a running service instance, turns its outcome into a fresh HealthInfo,
// and says when the next check is due. Holds no state of its own beyond what it is built with, so
// any number of checks may run at once.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "error/result.hpp"
#include "log/level.hpp"
#include "manifest/health_check.hpp"
#include "reconciler/types/health_info.hpp"
#include "reconciler/types/service_instance.hpp"
#include "base/clock.hpp"
#include "base/utc_time.hpp"

namespace corvane::downloader {
class HttpClient;
}  // namespace corvane::downloader

namespace corvane::runtime {
class BlockingPool;
}  // namespace corvane::runtime

namespace corvane::reconciler::health {

class HealthChecker {
 public:
  static constexpr std::chrono::seconds fallback_timeout{3};
  static constexpr std::chrono::seconds fallback_interval{10};
  static constexpr long max_redirects = 10;

  // `http_client` is the engine's shared client (a null one fails every HTTP check with the Network
  // kind); log files are read on `blocking_pool`.
  HealthChecker(std::shared_ptr<downloader::HttpClient> http_client, runtime::BlockingPool& blocking_pool,
                const base::Clock& clock = base::system_clock());

  // Runs the method of `config` against `instance`. An unhealthy service is a result; an error
  // means the check itself could not be carried out.
  boost::asio::awaitable<Result<HealthInfo>> check(const ServiceInstance& instance,
                                                   const manifest::HealthCheckConfig& config) const;
  // check(), cut at `cap` when it takes longer: a check cut there is unhealthy "Health check
  // timed out after {n}s" and counts as a failure, like any failed check.
  boost::asio::awaitable<Result<HealthInfo>> check_within(const ServiceInstance& instance,
                                                          const manifest::HealthCheckConfig& config,
                                                          std::chrono::nanoseconds cap) const;
  // True when `health` has no next_check or it is not after now.
  bool should_check(const HealthInfo& health) const;
  // Now plus the configured interval (10 s when it cannot be read).
  base::UtcTime calculate_next_check(const manifest::HealthCheckConfig& config) const;

  // One GET of `url`, judged on the final status code after at most 10 redirects.
  boost::asio::awaitable<Result<HealthStatus>> check_http(const ServiceInstance& instance,
                                                          std::optional<std::string> url,
                                                          std::vector<std::uint16_t> expected_status,
                                                          std::chrono::nanoseconds timeout) const;
  // One TCP connect to 127.0.0.1:`port`.
  boost::asio::awaitable<HealthStatus> check_tcp(const ServiceInstance& instance, std::optional<std::uint16_t> port,
                                                 std::chrono::nanoseconds timeout) const;
  // Runs `command` (program, then arguments; no shell) and compares its exit code. A pass is logged
  // at `passed_level`.
  boost::asio::awaitable<HealthStatus> check_exec(std::vector<std::string> command, std::int32_t expected_exit_code,
                                                  std::chrono::nanoseconds timeout,
                                                  log::Level passed_level = log::Level::Info) const;
  // Searches the last 1000 lines of the instance's stdout log for `pattern`.
  boost::asio::awaitable<Result<HealthStatus>> check_log_pattern(const ServiceInstance& instance, std::string pattern,
                                                                 bool indicates_health) const;

 private:
  std::shared_ptr<downloader::HttpClient> http_client_;
  runtime::BlockingPool* blocking_pool_;
  const base::Clock* clock_;
};

}  // namespace corvane::reconciler::health
