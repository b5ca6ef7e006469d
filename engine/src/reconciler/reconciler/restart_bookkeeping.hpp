#pragma once
// The restart record an instance gets when the restart policy restarted it, so that the policy's
// attempt limit and its growing delay take effect.

#include "manifest/restart_config.hpp"
#include "reconciler/config/reconciler_limits.hpp"
#include "reconciler/types/restart_info.hpp"
#include "base/utc_time.hpp"

namespace corvane::reconciler::reconciler {

// count + 1, last_restart = now, next_eligible = now + min(delay * 2^(previous count), max_delay);
// delays that do not parse fall back to the limits' values; an overflow yields max_delay.
RestartInfo advance_restart_record(const RestartInfo& previous, const manifest::RestartConfig& config,
                                   base::UtcTime now, const config::ReconcilerLimits& limits);

}  // namespace corvane::reconciler::reconciler
