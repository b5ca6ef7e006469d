/*
 * Checks the path rules that unpacking relies on: how an entry name is split into components, how
 * paths turn into keys and back, and which link targets stay inside the extraction folder. The
 * cases work on text alone and touch no files.
 */
#include "archive/entry_path.hpp"

#include <gtest/gtest.h>

namespace corvane::archive {
namespace {

TEST(EntryPath, SplitsNamesAndReportsWhatWasDropped) {
  struct Case {
    const char* name;
    const char* text;
    bool absolute;
    bool has_parent_component;
    bool escapes;
  };
  // "a/../b" goes down one level and back up, so it has a parent component but does not escape.
  // "a/../../evil" climbs once more than it descended: it escapes, and its text keeps just "evil".
  // A backslash is an ordinary character here.
  const Case cases[] = {
      {"a/b/c", "a/b/c", false, false, false},
      {"./a//b/./c/", "a/b/c", false, false, false},
      {"/etc/evil", "etc/evil", true, false, false},
      {"//etc", "etc", true, false, false},
      {"a/../b", "b", false, true, false},
      {"../evil", "evil", false, true, true},
      {"a/../../evil", "evil", false, true, true},
      {"..", "", false, true, true},
      {"./", "", false, false, false},
      {"a/...", "a/...", false, false, false},
      {"a\\..\\b", "a\\..\\b", false, false, false},
  };
  // Reused for all cases, so assign() must also replace whatever the previous name left.
  EntryPath path;
  for (const Case& c : cases) {
    const EntryPath::Parsed parsed = path.assign(c.name);
    EXPECT_EQ(path.text(), c.text) << c.name;
    EXPECT_EQ(parsed.absolute, c.absolute) << c.name;
    EXPECT_EQ(parsed.has_parent_component, c.has_parent_component) << c.name;
    EXPECT_EQ(parsed.escapes, c.escapes) << c.name;
  }
}

TEST(EntryPath, KeysNameTheParentFolderAndRoundTrip) {
  EntryPath path;
  path.assign("a/b/leaf");
  // Each folder name in a key ends in a NUL. The length 4 is given because a string_view made from
  // the literal alone would stop at the first NUL and hold just "a".
  EXPECT_EQ(path.parent_key(), std::string_view("a\0b\0", 4));
  EXPECT_STREQ(path.leaf(), "leaf");
  EntryPath copy;
  copy.assign_key(path.prefix_key(path.size()));
  EXPECT_EQ(copy.text(), "a/b/leaf");
  // An empty key stands for the root and must clear the path held before.
  copy.assign_key({});
  EXPECT_TRUE(copy.empty());
}

TEST(LinkTarget, StaysInsideOnlyWhenItClimbsNoHigherThanTheRootAndThenOnlyDescends) {
  struct Case {
    const char* target;
    std::size_t link_depth;
    bool inside;
  };
  // The depth is the number of folders above the link. "../../x" climbs two levels, which depth 2
  // allows and depth 1 does not. Absolute and empty targets are refused.
  const Case cases[] = {
      {"file", 0, true},
      {"./dir/file", 0, true},
      {".", 0, true},
      {"../lib/x", 1, true},
      {"../../x", 2, true},
      {"../../x", 1, false},
      {"..", 0, false},
      {"../..", 1, false},
      {"/etc", 3, false},
      {"", 0, false},
      // A name followed by ".." could be a link to "." that climbs out of the root.
      {"b/../x", 0, false},
      {"a/b/../../c", 2, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(link_target_stays_inside(c.target, c.link_depth), c.inside) << c.target << " at depth " << c.link_depth;
  }
}

}  // namespace
}  // namespace corvane::archive
