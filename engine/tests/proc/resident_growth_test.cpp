#include "proc/resident_growth.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace corvane::proc {
namespace {

TEST(ResidentGrowth, ReleasesAfterStartAndOnceEachTimeTheSizeGrowsPastTheMargin) {
  struct Case {
    const char* name;
    std::vector<std::size_t> readings;
    std::string releases;  // one letter per reading: R released, . left alone
  };
  const Case cases[] = {
      {"start-up, then rest", {500, 100, 100, 101, 99, 100}, "R....."},
      {"a burst past the margin", {500, 100, 100, 111, 111, 100, 100}, "R..R..."},
      {"growth within the margin", {500, 100, 110, 105, 110}, "R...."},
      {"the floor is the least reading", {500, 100, 95, 106, 100}, "R..R."},
      {"slow growth adds up", {500, 100, 104, 108, 112, 40, 46, 52}, "R...R..R"},
      {"a release that frees nothing", {500, 100, 111, 111, 111, 123}, "R.R..R"},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.name);
    ResidentGrowth growth(10);
    std::string releases;
    for (const std::size_t reading : item.readings) releases.push_back(growth.release_due(reading) ? 'R' : '.');
    EXPECT_EQ(releases, item.releases);
  }
}

TEST(ResidentGrowth, ReadsThisProcesssResidentSize) {
  const auto resident = own_resident_bytes();
  ASSERT_TRUE(resident);
  // At least this test's own code and stack are resident; no process here comes near 1 TiB.
  EXPECT_GT(*resident, 0u);
  EXPECT_LT(*resident, std::size_t{1} << 40);
}

}  // namespace
}  // namespace corvane::proc
