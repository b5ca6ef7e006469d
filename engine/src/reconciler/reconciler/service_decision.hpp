#pragma once
// The per-service decision of a cycle with what its action alone does not tell: whether a restart
// is one the restart policy allowed (and so advances the restart bookkeeping) or one for a changed
// configuration.

#include "reconciler/types/reconcile_action.hpp"

namespace corvane::reconciler::reconciler {

struct ServiceDecision {
  ReconcileAction action = ReconcileAction::nothing();
  // Only with a Restart action: the instance was unhealthy and its policy allowed the restart.
  bool policy_restart = false;

  friend bool operator==(const ServiceDecision&, const ServiceDecision&) = default;
};

}  // namespace corvane::reconciler::reconciler
