/*
 * Keeps at most one waiting health result per service name in a map, with the mutex held for the
 * whole of each call. A result enters through keep, is laid over records by apply, and leaves
 * through one of the take calls; retry puts it back when its save failed. An entry's `since` is
 * set by its first result and not moved by newer ones, so a steady stream of checks cannot
 * postpone the save.
 */
#include "reconciler/reconciler/health_backlog.hpp"

#include <algorithm>
#include <utility>

namespace corvane::reconciler::reconciler {

namespace {

// One instance: the same process and start, or (without a process) the same mount.
bool same_instance(const ServiceStatus& a, const ServiceStatus& b) { return a.pid == b.pid && a.started_at == b.started_at; }

bool only_times_differ(const HealthInfo& before, const HealthInfo& after) {
  return before.status == after.status && before.consecutive_failures == after.consecutive_failures;
}

}  // namespace

bool HealthBacklog::keep(const std::string& service_name, const ServiceStatus& checked, const HealthInfo& health,
                         TimePoint now) {
  const std::lock_guard lock(mutex_);
  auto found = entries_.find(service_name);
  // A waiting result of a replaced instance is dropped, since it says nothing about the new one.
  if (found != entries_.end() && !same_instance(found->second.pending.checked, checked)) {
    entries_.erase(found);
    found = entries_.end();
  }
  // The caller saves the newer `health`, so the waiting one is superseded and can go.
  if (!only_times_differ(checked.health, health) || (found != entries_.end() && now - found->second.since >= hold_)) {
    if (found != entries_.end()) entries_.erase(found);
    return false;
  }
  if (found == entries_.end()) {
    entries_.emplace(service_name, Entry{Pending{service_name, checked, health}, now});
  } else {
    // Only the health is replaced; `since` still counts from the first unsaved result.
    found->second.pending.health = health;
  }
  return true;
}

void HealthBacklog::apply(ServiceInstance& instance) const {
  const std::lock_guard lock(mutex_);
  const auto found = entries_.find(instance.service.name);
  if (found == entries_.end() || !same_instance(found->second.pending.checked, instance.status)) return;
  instance.status.health = found->second.pending.health;
}

std::vector<HealthBacklog::Pending> HealthBacklog::take_older_than(std::chrono::nanoseconds age, TimePoint now) {
  const std::lock_guard lock(mutex_);
  std::vector<Pending> taken;
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (now - it->second.since >= age) {
      taken.push_back(std::move(it->second.pending));
      it = entries_.erase(it);
    } else {
      ++it;
    }
  }
  return taken;
}

void HealthBacklog::retry(Pending pending, TimePoint now) {
  const std::lock_guard lock(mutex_);
  // Backdated by the full hold: with a hold of 60 s and now at 100 s, due is 40 s, so a take with
  // an age of up to 60 s gets it at once.
  const TimePoint due = now - hold_;
  const auto found = entries_.find(pending.service_name);
  if (found == entries_.end()) {
    // Copied first, because moving `pending` into the entry would empty the name before the key is
    // built from it.
    std::string name = pending.service_name;
    entries_.emplace(std::move(name), Entry{std::move(pending), due});
  } else if (same_instance(found->second.pending.checked, pending.checked)) {
    found->second.since = std::min(found->second.since, due);
  }
}

std::vector<HealthBacklog::Pending> HealthBacklog::take_all() {
  const std::lock_guard lock(mutex_);
  std::vector<Pending> taken;
  taken.reserve(entries_.size());
  for (auto& [name, entry] : entries_) taken.push_back(std::move(entry.pending));
  entries_.clear();
  return taken;
}

}  // namespace corvane::reconciler::reconciler
