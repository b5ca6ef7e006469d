/*
 * Keeps one exit entry per service name in a map, with every method taking the same mutex for its
 * whole body.
 */
#include "reconciler/reconciler/service_exits.hpp"

#include <utility>

namespace corvane::reconciler::reconciler {

void ServiceExits::ended(const std::string& service_name, ServiceExit exit) {
  std::lock_guard lock(mutex_);
  // A later end replaces the whole entry, including its hash and restart record.
  exits_.insert_or_assign(service_name, std::move(exit));
}

std::optional<ServiceExit> ServiceExits::find(const std::string& service_name) const {
  std::lock_guard lock(mutex_);
  auto found = exits_.find(service_name);
  if (found == exits_.end()) return std::nullopt;
  // Returned as a copy, so the caller can use it after the lock is released.
  return found->second;
}

void ServiceExits::restarting(const std::string& service_name, const RestartInfo& restart) {
  std::lock_guard lock(mutex_);
  // Updates an existing entry only; a service without one gets none.
  if (auto found = exits_.find(service_name); found != exits_.end()) found->second.restart = restart;
}

void ServiceExits::restarted(const std::string& service_name) {
  std::lock_guard lock(mutex_);
  exits_.erase(service_name);
}

void ServiceExits::forget(const std::string& service_name) {
  std::lock_guard lock(mutex_);
  exits_.erase(service_name);
}

void ServiceExits::clear() {
  std::lock_guard lock(mutex_);
  exits_.clear();
}

}  // namespace corvane::reconciler::reconciler
