/*
 * Checks duration text written in a single unit, the largest that fits at least once, with a
 * decimal fraction where needed.
 */
#include "base/compact_duration.hpp"

#include <gtest/gtest.h>

namespace corvane::base {
namespace {

using namespace std::chrono_literals;

TEST(CompactDuration, LargestUnitWithAWholePartAndNoTrailingZeros) {
  struct Case {
    std::chrono::nanoseconds duration;
    const char* text;
  };
  // 1500ms holds a whole second and reads 1.5s, while 999ms does not and stays in ms. Seconds are
  // the top unit, so an hour stays 3600s, and a negative duration reads 0ns.
  for (const Case& c : {Case{0ns, "0ns"}, Case{5s, "5s"}, Case{30s, "30s"}, Case{1500ms, "1.5s"},
                        Case{1s + 1ns, "1.000000001s"}, Case{250ms, "250ms"}, Case{999ms, "999ms"},
                        Case{1ms + 500us, "1.5ms"}, Case{12us, "12µs"}, Case{1500ns, "1.5µs"}, Case{999ns, "999ns"},
                        Case{3600s, "3600s"}, Case{-1s, "0ns"}}) {
    EXPECT_EQ(compact_duration(c.duration), c.text);
  }
}

}  // namespace
}  // namespace corvane::base
