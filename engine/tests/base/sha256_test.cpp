/*
 * Checks SHA-256 digests in lowercase hex against published values, and that the way the input is
 * cut up makes no difference.
 */
#include "base/sha256.hpp"

#include <gtest/gtest.h>

namespace corvane::base {
namespace {

TEST(Sha256, MatchesKnownDigestsWhetherFedAtOnceOrInPieces) {
  EXPECT_EQ(to_hex(Sha256::of("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(to_hex(Sha256::of("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // The empty piece in the middle must leave the running state untouched.
  EXPECT_EQ(to_hex(Sha256().update("a").update("").update("bc").finish()), to_hex(Sha256::of("abc")));
}

}  // namespace
}  // namespace corvane::base
