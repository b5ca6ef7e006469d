#pragma once
// The outcome of one service in one reconcile cycle, counted and logged by the reconcile loop.

#include <optional>
#include <string>

#include "reconciler/types/reconcile_action.hpp"

namespace corvane::reconciler {

struct ReconcileResult {
  // The service's key in the manifest.
  std::string service_name;
  ReconcileAction action = ReconcileAction::nothing();
  bool success = false;
  // The failed action's error text, or the reason a service waits for a dependency.
  std::optional<std::string> error;

  friend bool operator==(const ReconcileResult&, const ReconcileResult&) = default;
};

}  // namespace corvane::reconciler
