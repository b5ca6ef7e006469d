/*
 * Runs the configured health check by whichever method it names and turns the verdict into a fresh
 * HealthInfo with a check time, a next due time and a running failure count. check_within puts an
 * outer cap on check and builds the same kind of record itself when the cap cuts the check off.
 * should_check later reads the next_check set here to decide whether the check is due again. The
 * earlier failure count comes from the instance passed in and is never written back to it, so the
 * streak grows only if the caller stores the returned record.
 */
#include "reconciler/health/health_checker.hpp"

#include <limits>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "log/log.hpp"
#include "reconciler/health/health_log.hpp"
#include "reconciler/health/utc_display.hpp"
#include "base/duration.hpp"
#include "runtime/with_timeout.hpp"

namespace corvane::reconciler::health {

namespace asio = boost::asio;

namespace {

std::chrono::nanoseconds timeout_of(const manifest::HealthCheckConfig& config) {
  return config.timeout_duration().value_or(HealthChecker::fallback_timeout);
}

// The last name is a fall-through, not a test: a method kind added later is logged as log_pattern
// until it gets a branch here.
std::string_view method_name(const manifest::HealthCheckMethod& method) {
  if (method.as_http() != nullptr) return "http";
  if (method.as_tcp() != nullptr) return "tcp";
  if (method.as_exec() != nullptr) return "exec";
  return "log_pattern";
}

// Any verdict other than unhealthy ends the streak: a count of 2 becomes 3 after a failure and 0
// after a pass. At the type's maximum the count stays put, since wrapping to 0 would read as no
// failures at all.
std::uint32_t failures_after(const HealthStatus& status, std::uint32_t previous) {
  if (!status.is_unhealthy()) return 0;
  return previous == std::numeric_limits<std::uint32_t>::max() ? previous : previous + 1;
}

// Whole seconds from `now` to the later `next`, truncated.
std::int64_t seconds_between(base::UtcTime now, base::UtcTime next) {
  if (auto gap = next.since(now)) return std::chrono::duration_cast<std::chrono::seconds>(*gap).count();
  // Used when since() gives no gap: whole seconds are subtracted, less one when the fraction has
  // to borrow. From 10.9 to 12.1 that is 12 - 10 - 1 = 1, the 1.2 s gap truncated.
  return next.unix_seconds() - now.unix_seconds() - (next.subsecond_nanoseconds() < now.subsecond_nanoseconds());
}

}  // namespace

HealthChecker::HealthChecker(std::shared_ptr<downloader::HttpClient> http_client,
                             runtime::BlockingPool& blocking_pool, const base::Clock& clock)
    : http_client_(std::move(http_client)), blocking_pool_(&blocking_pool), clock_(&clock) {}

asio::awaitable<Result<HealthInfo>> HealthChecker::check(const ServiceInstance& instance,
                                                         const manifest::HealthCheckConfig& config) const {
  const std::chrono::nanoseconds timeout = timeout_of(config);
  const auto started = clock_->now_monotonic();
  const manifest::HealthCheckMethod& method = config.method;

  // Stays in place if no branch below matches, which gives an unknown verdict and a failure count
  // of 0.
  Result<HealthStatus> status = HealthStatus::unknown();
  if (const manifest::HttpCheck* http = method.as_http()) {
    std::optional<std::string> url;
    // Without a known port the URL stays empty, and check_http answers that with unknown rather
    // than unhealthy.
    if (instance.status.port) url = method.http_url(*instance.status.port);
    std::vector<std::uint16_t> accepted = http->expected_status.value_or(std::vector<std::uint16_t>{200});
    status = co_await check_http(instance, std::move(url), std::move(accepted), timeout);
  } else if (const manifest::TcpCheck* tcp = method.as_tcp()) {
    // A port in the check's config wins over the instance's own; both may be absent.
    const std::optional<std::uint16_t> port = tcp->port ? tcp->port : instance.status.port;
    status = co_await check_tcp(instance, port, timeout);
  } else if (const manifest::ExecCheck* exec = method.as_exec()) {
    std::vector<std::string> command = exec->command;
    // check_exec is not given the instance, so the log level for a pass is worked out here from
    // the previous status.
    status = co_await check_exec(std::move(command), exec->expected_exit_code.value_or(0), timeout,
                                 passed_level(instance.status.health.status));
  } else if (const manifest::LogPatternCheck* log_pattern = method.as_log_pattern()) {
    std::string pattern = log_pattern->pattern;
    // The configured timeout is not handed to this method; the cap of check_within still covers
    // it.
    status = co_await check_log_pattern(instance, std::move(pattern), log_pattern->indicates_health);
  }

  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(clock_->now_monotonic() - started);
  log::debug(log_target, "Health check completed",
             {{"service", instance.service.name}, {"method", method_name(method)}, {"elapsed_ms", elapsed.count()}});
  // On an error no HealthInfo is made, so neither the failure count nor the next due time moves
  // on.
  if (!status) co_return fail(std::move(status.error()));

  HealthInfo health;
  health.last_check = clock_->now_utc();
  // Counted from the end of the check, not its start: with a 10 s interval, a check that took 4 s
  // falls due again 14 s after it began.
  health.next_check = calculate_next_check(config);
  // Has to read the status before the next statement moves it away.
  health.consecutive_failures = failures_after(*status, instance.status.health.consecutive_failures);
  health.status = std::move(*status);
  co_return health;
}

namespace {

// A check's outcome in a box of its own, so that the cap is told apart from a check's own error.
struct Checked {
  Result<HealthInfo> result;
};

// By reference: with_timeout unwinds the check before it returns, so the caller's values outlive it.
asio::awaitable<Checked> boxed_check(const HealthChecker* checker, const ServiceInstance& instance,
                                     const manifest::HealthCheckConfig& config) {
  // Filled through a named local: g++ 12 destroys a braced temporary in a co_return twice.
  Checked checked;
  checked.result = co_await checker->check(instance, config);
  co_return checked;
}

}  // namespace

asio::awaitable<Result<HealthInfo>> HealthChecker::check_within(const ServiceInstance& instance,
                                                                const manifest::HealthCheckConfig& config,
                                                                std::chrono::nanoseconds cap) const {
  asio::awaitable<Checked> checking = boxed_check(this, instance, config);
  // Two results are nested here: the outer one fails when the check was cut, the inner one holds
  // the check's own outcome, which may itself be an error and is passed on as it is.
  Result<Checked> outcome = co_await runtime::with_timeout(std::move(checking), cap, "health check");
  if (outcome) co_return std::move(outcome->result);

  // Truncated to whole seconds, so a cap of 2500 ms is reported as 2s.
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(cap).count();
  std::string reason = fmt::format("Health check timed out after {}s", seconds);
  log::warn(log_target, reason, {{"service", instance.service.name}});
  HealthInfo health;
  health.last_check = clock_->now_utc();
  health.next_check = calculate_next_check(config);
  health.status = HealthStatus::unhealthy(std::move(reason));
  // Depends on the status assigned just above; computed earlier, it would not see the timeout as a
  // failure.
  health.consecutive_failures = failures_after(health.status, instance.status.health.consecutive_failures);
  co_return health;
}

base::UtcTime HealthChecker::calculate_next_check(const manifest::HealthCheckConfig& config) const {
  const std::chrono::nanoseconds interval = base::parse_duration(config.interval).value_or(fallback_interval);
  const base::UtcTime now = clock_->now_utc();
  // Only a wall clock set near the end of representable time can overflow; due at once then.
  return now.plus(interval).value_or(now);
}

bool HealthChecker::should_check(const HealthInfo& health) const {
  if (!health.next_check) {
    log::debug(log_target, "No next_check time set, health check should be performed");
    return true;
  }
  const base::UtcTime next_check = *health.next_check;
  const base::UtcTime now = clock_->now_utc();
  const bool due = now >= next_check;
  // Asked for every service in every cycle: the times are put into words only for a debug log.
  if (!log::enabled(log::Level::Debug)) return due;
  const std::string next_text = utc_display_text(next_check);
  const std::string now_text = utc_display_text(now);
  if (due) {
    log::debug(log_target, "Health check is due", {{"next_check", next_text}, {"now", now_text}});
    return true;
  }
  // Reached only while next_check is still ahead, as seconds_between expects. With 0.4 s to go it
  // logs 0 although the check is not yet due.
  log::debug(log_target, "Health check not yet due",
             {{"next_check", next_text}, {"now", now_text}, {"seconds_until", seconds_between(now, next_check)}});
  return false;
}

}  // namespace corvane::reconciler::health
