#pragma once
// What one reconcile cycle decided to do about one service; only ever shown in logs.

#include <cstdint>
#include <string>

namespace corvane::reconciler {

class ReconcileAction {
 public:
  enum class Kind : std::uint8_t { Start, Stop, Restart, HealthCheck, Nothing, WaitingForDependency };

  static ReconcileAction start() { return ReconcileAction(Kind::Start, {}); }
  static ReconcileAction stop() { return ReconcileAction(Kind::Stop, {}); }
  static ReconcileAction restart() { return ReconcileAction(Kind::Restart, {}); }
  static ReconcileAction health_check() { return ReconcileAction(Kind::HealthCheck, {}); }
  static ReconcileAction nothing() { return ReconcileAction(Kind::Nothing, {}); }
  static ReconcileAction waiting_for_dependency(std::string reason) {
    return ReconcileAction(Kind::WaitingForDependency, std::move(reason));
  }

  Kind kind() const { return kind_; }
  // Empty unless waiting for a dependency.
  const std::string& reason() const { return reason_; }

  friend bool operator==(const ReconcileAction&, const ReconcileAction&) = default;

 private:
  ReconcileAction(Kind kind, std::string reason) : kind_(kind), reason_(std::move(reason)) {}

  Kind kind_;
  std::string reason_;
};

// The variant name, and for WaitingForDependency the reason quoted in parentheses:
// WaitingForDependency("dependency 'db' not found").
std::string debug_text(const ReconcileAction& action);

}  // namespace corvane::reconciler
