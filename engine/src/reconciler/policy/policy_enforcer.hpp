#pragma once
// Answers whether a service may be restarted now, from its restart settings and the restart
// bookkeeping of its running instance. Reads only; advances no bookkeeping.

#include "manifest/restart_config.hpp"
#include "reconciler/types/restart_info.hpp"
#include "base/clock.hpp"

namespace corvane::reconciler::policy {

class PolicyEnforcer {
 public:
  explicit PolicyEnforcer(const base::Clock& clock = base::system_clock()) : clock_(&clock) {}

  // False for Never, for Limited once `count` reached `attempts`, and before `next_eligible`.
  bool should_restart(const manifest::RestartConfig& config, const RestartInfo& info) const;

 private:
  const base::Clock* clock_;
};

}  // namespace corvane::reconciler::policy
