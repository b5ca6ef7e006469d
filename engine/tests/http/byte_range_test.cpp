/*
 * Checks how parse_byte_range turns a Range header and a body size into a kind and, where a range
 * can be served, its inclusive first and last byte.
 */
#include "http/byte_range.hpp"

#include <gtest/gtest.h>

namespace corvane::http {
namespace {

using Kind = ByteRange::Kind;

TEST(ByteRangeHeader, ReadsOneRangeAndRefusesTheRest) {
  struct Case {
    std::optional<std::string_view> header;
    std::uint64_t size;
    Kind kind;
    std::uint64_t first = 0;
    std::uint64_t last = 0;
  };
  // With 100 bytes, "-10" means the last ten, 100 - 10 = 90 to 99, and a longer suffix means the
  // whole body. A start at or past the end is Unsatisfiable, so an empty body cannot serve even
  // "0-". Malformed headers are Ignored instead.
  const std::vector<Case> cases = {
      {std::nullopt, 100, Kind::Ignored},
      {"bytes=0-9", 100, Kind::Satisfiable, 0, 9},
      {"bytes=90-", 100, Kind::Satisfiable, 90, 99},
      {"bytes=90-1000", 100, Kind::Satisfiable, 90, 99},  // clamped to the end
      {"bytes=-10", 100, Kind::Satisfiable, 90, 99},
      {"bytes=-1000", 100, Kind::Satisfiable, 0, 99},
      {"bytes=99-99", 100, Kind::Satisfiable, 99, 99},
      {"bytes=100-", 100, Kind::Unsatisfiable},
      {"bytes=100-200", 100, Kind::Unsatisfiable},
      {"bytes=-0", 100, Kind::Unsatisfiable},
      {"bytes=0-", 0, Kind::Unsatisfiable},
      {"bytes=0-1,5-6", 100, Kind::Multiple},
      {"bytes=9-0", 100, Kind::Ignored},  // last before first: not a valid range
      {"bytes=a-b", 100, Kind::Ignored},
      {"bytes=-", 100, Kind::Ignored},
      {"items=0-1", 100, Kind::Ignored},
      {"bytes=18446744073709551616-", 100, Kind::Ignored},  // does not fit 64 bits
  };
  for (const Case& c : cases) {
    const ByteRange range = parse_byte_range(c.header, c.size);
    SCOPED_TRACE(c.header ? std::string(*c.header) : "(absent)");
    EXPECT_EQ(range.kind, c.kind);
    // Other kinds carry no range, and their rows leave first and last at the defaults.
    if (c.kind == Kind::Satisfiable) {
      EXPECT_EQ(range.first, c.first);
      EXPECT_EQ(range.last, c.last);
    }
  }
}

}  // namespace
}  // namespace corvane::http
