#pragma once
// The log target of every health-check event, and the level of a passed check: INFO when it is
// news (the first check, or the service was not healthy before), DEBUG when a healthy service
// simply stays healthy.

#include <initializer_list>
#include <string_view>

#include "log/log.hpp"
#include "reconciler/types/health_info.hpp"

namespace corvane::reconciler::health {

inline constexpr std::string_view log_target = "corvane::reconciler::health";

inline log::Level passed_level(const HealthStatus& previous) {
  return previous.kind() == HealthStatus::Kind::Healthy ? log::Level::Debug : log::Level::Info;
}

inline void log_passed(log::Level level, std::string_view message, std::initializer_list<log::Field> fields) {
  if (log::enabled(level)) log::emit(level, log_target, message, {fields.begin(), fields.size()});
}

}  // namespace corvane::reconciler::health
