/*
 * Checks that 16 bytes become a version 4 UUID, that they are written as 36 lowercase characters,
 * and that random ones differ.
 */
#include "base/uuid.hpp"

#include <set>
#include <string>

#include <gtest/gtest.h>

namespace corvane::base {
namespace {

TEST(Uuid, SetsVersionAndVariantAndWritesCanonicalText) {
  UuidBytes all_ones;
  all_ones.fill(0xff);
  // The high half of byte 6 becomes 4 and the top two bits of byte 8 become 10, so FF turns into
  // 4f and bf, and 00 into 40 and 80.
  EXPECT_EQ(uuid_text(make_uuid_v4(all_ones)), "ffffffff-ffff-4fff-bfff-ffffffffffff");
  EXPECT_EQ(uuid_text(make_uuid_v4(UuidBytes{})), "00000000-0000-4000-8000-000000000000");
  const UuidBytes counting{0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef, 0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
  // Writing alone sets no bits: the version digit stays c.
  EXPECT_EQ(uuid_text(counting), "01234567-89ab-cdef-0123-456789abcdef");
}

TEST(Uuid, RandomValuesAreVersionFourAndDistinct) {
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    const std::string uuid = random_uuid_v4();
    ASSERT_EQ(uuid.size(), 36u);
    EXPECT_EQ(uuid[14], '4');
    // Position 19 holds the two fixed variant bits and two free ones, which leaves 8, 9, a or b.
    EXPECT_NE(std::string("89ab").find(uuid[19]), std::string::npos) << uuid;
    EXPECT_EQ(uuid.find_first_not_of("0123456789abcdef-"), std::string::npos) << uuid;
    seen.insert(uuid);
  }
  EXPECT_EQ(seen.size(), 1000u);
}

}  // namespace
}  // namespace corvane::base
