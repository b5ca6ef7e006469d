// The HTTP method of HealthChecker: does one GET answer with an accepted status code in time?

#include <algorithm>
#include <chrono>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "log/log.hpp"
#include "reconciler/health/health_checker.hpp"
#include "reconciler/health/health_log.hpp"
#include "downloader/http_client.hpp"

namespace corvane::reconciler::health {

namespace asio = boost::asio;

asio::awaitable<Result<HealthStatus>> HealthChecker::check_http(const ServiceInstance& instance,
                                                                std::optional<std::string> url,
                                                                std::vector<std::uint16_t> expected_status,
                                                                std::chrono::nanoseconds timeout) const {
  const std::string& service = instance.service.name;
  if (!url) {
    log::warn(log_target, "No HTTP endpoint configured for health check", {{"service", service}});
    // Nothing to check is no failure: the verdict stays unknown and restarts nobody.
    co_return HealthStatus::unknown("No HTTP endpoint configured");
  }
  log::debug(log_target, "Performing HTTP health check", {{"service", service}, {"url", *url}});
  // The engine's one client serves every check as a request of its own; building it is the
  // client's own step, so only a checker built without one reaches this.
  if (!http_client_) co_return fail(CorvaneError::network("no HTTP client was given to the health checker"));

  auto answer = co_await http_client_->fetch_status(*url, timeout, max_redirects);
  if (!answer) {
    const downloader::HttpFailure& failure = answer.error();
    if (failure.timed_out) {
      const auto timeout_ms = std::chrono::duration_cast<std::chrono::milliseconds>(timeout).count();
      log::error(log_target, "HTTP health check timed out",
                 {{"service", service}, {"url", *url}, {"timeout_ms", timeout_ms}});
      co_return HealthStatus::unhealthy("Request timed out");
    }
    log::error(log_target, "HTTP health check failed",
               {{"service", service}, {"url", *url}, {"error", failure.message}});
    co_return HealthStatus::unhealthy(fmt::format("Request failed: {}", failure.message));
  }
  const std::uint16_t status_code = *answer;
  if (std::find(expected_status.begin(), expected_status.end(), status_code) != expected_status.end()) {
    log_passed(passed_level(instance.status.health.status), "HTTP health check passed",
               {{"service", service}, {"status_code", status_code}});
    co_return HealthStatus::healthy();
  }
  const std::string expected = fmt::format("{}", expected_status);
  log::warn(log_target, "HTTP health check failed: unexpected status code",
            {{"service", service}, {"status_code", status_code}, {"expected", expected}});
  co_return HealthStatus::unhealthy(fmt::format("Unexpected HTTP status: {}", status_code));
}

}  // namespace corvane::reconciler::health
