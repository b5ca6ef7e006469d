/*
 * Pins case folding that touches just the ASCII letters, and trimming that removes just the
 * characters it is handed, both on raw bytes. The two tests walk tables of inputs and print the
 * failing row.
 */
#include "base/ascii.hpp"

#include <string_view>

#include <gtest/gtest.h>

namespace corvane::base {
namespace {

TEST(AsciiCase, OnlyAsciiLettersFoldTogether) {
  struct Case {
    std::string_view a, b;
    bool equal;
  };
  const Case cases[] = {
      {"Content-Type", "content-type", true},
      {"", "", true},
      {"abc", "abcd", false},
      // Bytes 0x20 apart that are not letters stay distinct.
      {"@[\\]^", "`{|}~", false},
      // Latin-1 and UTF-8 letters are bytes, not ASCII letters.
      {"\xC4", "\xE4", false},
      {"\xC3\x84", "\xC3\xA4", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(iequals(c.a, c.b), c.equal) << c.a << " / " << c.b;
    // The swapped call catches a comparison that folds one operand only or takes its length from
    // the first.
    EXPECT_EQ(iequals(c.b, c.a), c.equal) << c.b << " / " << c.a;
  }
  // The `@` sits directly before `A` and the byte C4 lies above ASCII, so both must come through
  // unchanged.
  EXPECT_EQ(ascii_lowered("GZip-\xC4@Z"), "gzip-\xC4@z");
  EXPECT_TRUE(starts_with_ignoring_case("Text/Event-Stream; x", "text/event-stream"));
  EXPECT_FALSE(starts_with_ignoring_case("text", "text/"));
  EXPECT_TRUE(ends_with_ignoring_case("INDEX.HTML", ".html"));
  // A text shorter than the suffix is a plain false, not a read before its start.
  EXPECT_FALSE(ends_with_ignoring_case("html", ".html"));
}

TEST(AsciiTrim, StripsOnlyTheNamedCharactersAtTheEnds) {
  struct Case {
    std::string_view text, characters, trimmed;
  };
  const Case cases[] = {
      {" \t a b \t ", blanks, "a b"},
      {"\r\n a \r\n", blanks, "\r\n a \r\n"},
      {"\v\f a\r\n", c_whitespace, "a"},
      {"\va\f", web_whitespace, "\va"},
      {" \t\n", c_whitespace, ""},
      {"", blanks, ""},
      {"x", blanks, "x"},
  };
  for (const Case& c : cases) EXPECT_EQ(trim(c.text, c.characters), c.trimmed) << '"' << c.text << '"';
}

}  // namespace
}  // namespace corvane::base
