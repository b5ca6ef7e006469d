/*
 * Checks by table that four spellings of the root give "/", while other paths only gain a missing
 * leading slash and keep a trailing slash, a dot segment or a double slash.
 */
#include "reconciler/static_server/mount_prefix.hpp"

#include <gtest/gtest.h>

namespace corvane::reconciler::static_server {
namespace {

TEST(MountPrefix, OnlyTheRootSpellingsMeanTheRoot) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "/"},          {".", "/"},           {"./", "/"},          {"/", "/"},
      {"app", "/app"},    {"/app", "/app"},     {"/app/", "/app/"},   {"app/", "/app/"},
      {"./app", "/./app"}, {"a/b", "/a/b"},     {"//x", "//x"},
  };
  for (const auto& [root_path, prefix] : cases) EXPECT_EQ(mount_prefix(root_path), prefix) << root_path;
}

}  // namespace
}  // namespace corvane::reconciler::static_server
