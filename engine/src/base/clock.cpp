/*
 * Supplies time either from the operating system's clocks or from values held in memory.
 * ManualClock keeps its two times under one mutex, so they can be set or advanced while other
 * threads read them. A call that breaks its rules ends in misuse, which prints a message and
 * aborts, so callers get no error back.
 */
#include "base/clock.hpp"

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace corvane::base {

namespace {

[[noreturn]] void misuse(std::string_view what) {
  std::fprintf(stderr, "ManualClock misuse: %.*s\n", static_cast<int>(what.size()), what.data());
  std::abort();
}

}  // namespace

UtcTime SystemClock::now_utc() const { return UtcTime::from_system(std::chrono::system_clock::now()); }

std::chrono::steady_clock::time_point SystemClock::now_monotonic() const { return std::chrono::steady_clock::now(); }

Clock& system_clock() {
  // Built on the first call, which the language makes thread-safe, so it also works for callers
  // that run during static initialisation.
  static SystemClock clock;
  return clock;
}

ManualClock::ManualClock()
    : ManualClock(UtcTime::from_unix_seconds(1'735'689'600),
                  std::chrono::steady_clock::time_point(std::chrono::hours(24 * 365))) {}

ManualClock::ManualClock(UtcTime utc, std::chrono::steady_clock::time_point monotonic)
    : utc_(utc), monotonic_(monotonic) {}

UtcTime ManualClock::now_utc() const {
  std::lock_guard lock(mutex_);
  return utc_;
}

std::chrono::steady_clock::time_point ManualClock::now_monotonic() const {
  std::lock_guard lock(mutex_);
  return monotonic_;
}

void ManualClock::set_utc(UtcTime utc) {
  std::lock_guard lock(mutex_);
  utc_ = utc;
}

void ManualClock::set_monotonic(std::chrono::steady_clock::time_point monotonic) {
  std::lock_guard lock(mutex_);
  // An equal point passes; only a strictly earlier one aborts.
  if (monotonic < monotonic_) misuse("set_monotonic moves monotonic time backwards");
  monotonic_ = monotonic;
}

void ManualClock::advance(std::chrono::nanoseconds amount) {
  if (amount.count() < 0) misuse("advance by a negative amount");
  std::lock_guard lock(mutex_);
  // Both sums are computed before either field is written, and one lock covers both writes, so an
  // advance is applied to both clocks or to neither.
  const auto utc = utc_.plus(amount);
  std::chrono::steady_clock::rep monotonic_count = 0;
  const auto step = std::chrono::duration_cast<std::chrono::steady_clock::duration>(amount).count();
  if (!utc || __builtin_add_overflow(monotonic_.time_since_epoch().count(), step, &monotonic_count)) {
    misuse("advance overflows the clock");
  }
  utc_ = *utc;
  monotonic_ = std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(monotonic_count));
}

}  // namespace corvane::base
