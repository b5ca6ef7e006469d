#include "reconciler/discovery/sweep_schedule.hpp"

#include <utility>

#include "archive/staging_registry.hpp"

namespace corvane::reconciler::discovery {

namespace {

bool left_something(const archive::SweepReport& report) { return report.kept != 0 || !report.failures.empty(); }

}  // namespace

SweepPlan SweepSchedule::plan(TimePoint now) {
  // Read before the sweep lists anything: a registration that ends during the sweep makes the
  // next pass sweep again.
  const std::uint64_t ended = archive::registrations_ended();
  const std::lock_guard lock(mutex_);
  SweepPlan plan;
  plan.records_changed_before = std::exchange(previous_pass_, now);
  plan.ended = ended;
  plan.due = clean_after_ != ended;
  return plan;
}

void SweepSchedule::swept(const SweepPlan& plan, const Leftovers& found) {
  const std::lock_guard lock(mutex_);
  if (left_something(found.staging) || left_something(found.records)) {
    clean_after_.reset();
  } else {
    clean_after_ = plan.ended;
  }
}

}  // namespace corvane::reconciler::discovery
