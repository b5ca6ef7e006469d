/*
 * Turns a decided action into its log text; only WaitingForDependency shows its reason, quoted by
 * debug_quoted, while the others are a bare word.
 */
#include "reconciler/types/reconcile_action.hpp"

#include <fmt/format.h>

#include "reconciler/types/debug_text.hpp"

namespace corvane::reconciler {

std::string debug_text(const ReconcileAction& action) {
  switch (action.kind()) {
    case ReconcileAction::Kind::Start: return "Start";
    case ReconcileAction::Kind::Stop: return "Stop";
    case ReconcileAction::Kind::Restart: return "Restart";
    case ReconcileAction::Kind::HealthCheck: return "HealthCheck";
    case ReconcileAction::Kind::Nothing: return "Nothing";
    case ReconcileAction::Kind::WaitingForDependency:
      return fmt::format("WaitingForDependency({})", debug_quoted(action.reason()));
  }
  // Follows a switch that covers every enumerator, so only a value outside them gets here.
  return "Nothing";
}

}  // namespace corvane::reconciler
