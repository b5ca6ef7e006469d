#pragma once
// Injectable sources of the current UTC time and of monotonic time, so code that waits or stamps
// records can be tested without real time passing.

#include <chrono>
#include <mutex>

#include "base/utc_time.hpp"

namespace corvane::base {

class Clock {
 public:
  virtual ~Clock() = default;

  // Wall-clock time; may jump when the system clock is set.
  virtual UtcTime now_utc() const = 0;
  // Never goes backwards; use it for intervals and deadlines.
  virtual std::chrono::steady_clock::time_point now_monotonic() const = 0;
};

class SystemClock final : public Clock {
 public:
  UtcTime now_utc() const override;
  std::chrono::steady_clock::time_point now_monotonic() const override;
};

// The process-wide real clock, for production wiring and as the default of injectable clocks.
Clock& system_clock();

// A clock that moves only when told to. Thread-safe.
class ManualClock final : public Clock {
 public:
  // Starts at 2025-01-01T00:00:00Z and at an arbitrary monotonic point well away from its limits.
  ManualClock();
  ManualClock(UtcTime utc, std::chrono::steady_clock::time_point monotonic);

  UtcTime now_utc() const override;
  std::chrono::steady_clock::time_point now_monotonic() const override;

  // The wall clock may be set anywhere, as a user can set a real one.
  void set_utc(UtcTime utc);
  // Monotonic time cannot go backwards: an earlier point aborts the test.
  void set_monotonic(std::chrono::steady_clock::time_point monotonic);
  // Moves both clocks forward. A negative amount, or one that overflows either clock, aborts the test:
  // it is a fault in the test, not a condition to handle.
  void advance(std::chrono::nanoseconds amount);

 private:
  mutable std::mutex mutex_;
  UtcTime utc_;
  std::chrono::steady_clock::time_point monotonic_;
};

}  // namespace corvane::base
