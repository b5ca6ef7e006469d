#pragma once
// When a discovery pass sweeps for leftovers: the cache's unpacking leftovers and the data folder's
// record temporaries, in one sweep. The first pass sweeps (an earlier engine may have left any);
// later ones only once a registration of this process ended without its name known gone, or while
// the previous sweep left something it saw (in use, too recent, or not removable). A pass at rest
// then costs no walk of every service's folders. Safe from any thread.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>

#include "archive/orphaned_staging.hpp"

namespace corvane::reconciler::discovery {

// What one pass's sweep removed: unpacking leftovers in the cache, record temporaries of failed
// saves in the data folder.
struct Leftovers {
  archive::SweepReport staging;
  archive::SweepReport records;
};

struct SweepPlan {
  bool due = false;
  // A record temporary last changed before this, the previous pass's start, is older than one
  // cycle; at the first pass, one from before the schedule was made.
  std::chrono::system_clock::time_point records_changed_before;
  // The registry's count of ended registrations when the pass was planned.
  std::uint64_t ended = 0;
};

class SweepSchedule {
 public:
  using TimePoint = std::chrono::system_clock::time_point;

  explicit SweepSchedule(TimePoint made) : previous_pass_(made) {}

  // For a pass that begins at `now`.
  SweepPlan plan(TimePoint now);
  // What the planned sweep found.
  void swept(const SweepPlan& plan, const Leftovers& found);

 private:
  std::mutex mutex_;
  TimePoint previous_pass_;
  // The count of ended registrations planned for by the last sweep that left nothing behind.
  std::optional<std::uint64_t> clean_after_;
};

}  // namespace corvane::reconciler::discovery
