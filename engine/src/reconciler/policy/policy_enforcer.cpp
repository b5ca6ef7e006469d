/*
 * Grants a restart only when two gates pass in turn: the restart mode with its attempt count, then
 * the earliest permitted time.
 */
#include "reconciler/policy/policy_enforcer.hpp"

#include <fmt/format.h>

#include "log/log.hpp"
#include "reconciler/health/utc_display.hpp"

namespace corvane::reconciler::policy {

namespace {

constexpr std::string_view log_target = "corvane::reconciler::policy";

bool mode_allows(const manifest::RestartConfig& config, const RestartInfo& info) {
  switch (config.mode) {
    case manifest::RestartMode::Never: return false;
    // With attempts at 3, counts 0, 1 and 2 pass and 3 is refused.
    case manifest::RestartMode::Limited: return info.count < config.attempts;
    case manifest::RestartMode::Always: return true;
  }
  return false;
}

}  // namespace

bool PolicyEnforcer::should_restart(const manifest::RestartConfig& config, const RestartInfo& info) const {
  if (!mode_allows(config, info)) {
    log::debug(log_target, "Restarts not allowed: mode={}, attempts={}/{}", manifest::diagnostic_name(config.mode),
               info.count, config.attempts);
    return false;
  }
  // No time set means no wait. The comparison is strict, so a restart is already allowed at the
  // exact instant.
  if (info.next_eligible && clock_->now_utc() < *info.next_eligible) {
    log::debug(log_target, "Not eligible for restart until {}", health::utc_display_text(*info.next_eligible));
    return false;
  }
  log::info(log_target, "Service is eligible for restart");
  return true;
}

}  // namespace corvane::reconciler::policy
