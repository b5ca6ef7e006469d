#pragma once
// The per-service decision of a cycle with what its action alone does not tell: whether a restart
// is one the restart policy allowed (and so advances the restart bookkeeping) or one for a changed
// configuration.

#include "reconciler/types/reconcile_action.hpp"

namespace corvane::reconciler::reconciler {

struct ServiceDecision {
  ReconcileAction action = ReconcileAction::nothing();
  // With a Restart action: the instance was unhealthy and its policy allowed the restart; with a
  // Start action: the instance ended on its own and its policy allowed a new one.
  bool policy_restart = false;

  friend bool operator==(const ServiceDecision&, const ServiceDecision&) = default;
};

}  // namespace corvane::reconciler::reconciler
