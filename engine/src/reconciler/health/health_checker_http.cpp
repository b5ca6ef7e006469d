// Interim: the HTTP method waits for the engine's shared HTTP client; until then it stops after
// its first two steps.

#include "log/log.hpp"
#include "reconciler/health/health_checker.hpp"
#include "reconciler/health/health_log.hpp"

namespace corvane::reconciler::health {

boost::asio::awaitable<Result<HealthStatus>> HealthChecker::check_http(const ServiceInstance& instance,
                                                                       std::optional<std::string> url,
                                                                       std::vector<std::uint16_t>,
                                                                       std::chrono::nanoseconds) const {
  const std::string& service = instance.service.name;
  if (!url) {
    log::warn(log_target, "No HTTP endpoint configured for health check", {{"service", service}});
    co_return HealthStatus::unhealthy("No HTTP endpoint configured");
  }
  log::debug(log_target, "Performing HTTP health check", {{"service", service}, {"url", *url}});
  co_return fail(CorvaneError::network("HTTP health checks are not available yet"));
}

}  // namespace corvane::reconciler::health
