/*
 * Boils an instance record down to the values that tell one launch from another, and compares them
 * with the set handed in last. A pass asks about its live records first and replaces the whole set
 * afterwards; both calls take the same mutex.
 */
#include "reconciler/discovery/adoption_memory.hpp"

#include <utility>

namespace corvane::reconciler::discovery {

AdoptionMemory::Instance AdoptionMemory::instance_of(const InstanceMarker& marker) {
  Instance instance;
  if (marker.process) {
    instance.pid = marker.process->pid;
    instance.started_seconds = marker.process->started_at.unix_seconds();
    instance.started_nanoseconds = marker.process->started_at.subsecond_nanoseconds();
    instance.port = marker.process->port.value_or(0);
  }
  // Applied second, so a record with both parts keeps its pid but takes port and start time from
  // the static part.
  if (marker.static_info) {
    instance.content = marker.static_info->extracted_path.native();
    instance.port = marker.static_info->port;
    instance.started_seconds = marker.static_info->mounted_at.unix_seconds();
    instance.started_nanoseconds = marker.static_info->mounted_at.subsecond_nanoseconds();
  }
  return instance;
}

bool AdoptionMemory::adopted_before(std::string_view service_name, const InstanceMarker& marker) const {
  std::lock_guard lock(mutex_);
  const auto found = adopted_.find(service_name);
  return found != adopted_.end() && found->second == instance_of(marker);
}

void AdoptionMemory::remember(Adopted adopted) {
  std::lock_guard lock(mutex_);
  adopted_ = std::move(adopted);
}

}  // namespace corvane::reconciler::discovery
