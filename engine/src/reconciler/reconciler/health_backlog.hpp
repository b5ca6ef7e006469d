#pragma once
// Health results that changed nothing but their times (same verdict, reason and failure count):
// they stay here instead of being written at once, and reach the record with the next change, the
// engine's stop, or once the oldest of them has waited `hold` (a crash loses only check times; the
// next check then comes early). Until then every reader of a record sees them laid over it.
//
// Safe from any thread; no lock is held across a suspension.

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "reconciler/types/health_info.hpp"
#include "reconciler/types/service_instance.hpp"
#include "reconciler/types/service_status.hpp"

namespace corvane::reconciler::reconciler {

class HealthBacklog {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  static constexpr std::chrono::nanoseconds default_hold = std::chrono::seconds(60);

  // A result waiting for its save, with the status of the instance it was taken from.
  struct Pending {
    std::string service_name;
    ServiceStatus checked;
    HealthInfo health;
  };

  explicit HealthBacklog(std::chrono::nanoseconds hold = default_hold) : hold_(hold) {}

  // True when `health`, taken from the instance of `checked` at `now`, may wait here: it differs from
  // `checked.health` only in its times, and no result of that instance has waited `hold` yet.
  // Otherwise nothing of the service waits any more and the caller saves.
  bool keep(const std::string& service_name, const ServiceStatus& checked, const HealthInfo& health, TimePoint now);

  // Lays a waiting result over `instance` when it is the instance that result was taken from.
  void apply(ServiceInstance& instance) const;

  // Takes out the results whose oldest unsaved check is at least `age` old at `now`.
  std::vector<Pending> take_older_than(std::chrono::nanoseconds age, TimePoint now);
  std::vector<Pending> take_all();

  // A result whose save failed waits again, due for the next flush; a newer result of the same
  // instance waiting already stays in its place, due as well. One of an instance that another has
  // replaced here meanwhile is dropped.
  void retry(Pending pending, TimePoint now);

  std::chrono::nanoseconds hold() const { return hold_; }

 private:
  struct Entry {
    Pending pending;
    // When its first unsaved result was taken.
    TimePoint since;
  };

  std::chrono::nanoseconds hold_;
  mutable std::mutex mutex_;
  std::map<std::string, Entry, std::less<>> entries_;
};

}  // namespace corvane::reconciler::reconciler
