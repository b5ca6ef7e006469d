/*
 * Renders short templates and compares the result with the text expected, for plain text,
 * variables, escaping, scalars, backslashes, comments and literals. Tables given to expect_cases
 * run against the shared sample context, while tests that need other values build a context and
 * call outcome directly. A failed render comes back from outcome as text starting with "error: ",
 * so it shows up as a mismatch in its own row.
 */
#include <gtest/gtest.h>

#include "handlebars/test_values.hpp"

namespace corvane::handlebars::test {
namespace {

// A mismatch is recorded without stopping the loop, so later rows still run. The template goes
// into the message because all rows fail at the same source line.
void expect_cases(std::initializer_list<Case> cases) {
  for (const Case& c : cases) EXPECT_EQ(outcome(c.text), c.expected) << "template: " << c.text;
}

TEST(HandlebarsSubstitution, TextWithoutTagsIsReturnedUnchanged) {
  // These are near misses: lone braces, "{ {" split by a space and a "}}" that closes nothing must
  // not be read as tags. The markup characters and tabs show that text is neither escaped nor
  // trimmed.
  const std::string texts[] = {"", "plain", "a } b { c", "{ {x} }", "line\n\ttabs  & <html> = \"q\"",
                               "single {brace} and }} closers", std::string(100000, 'x')};
  for (const std::string& text : texts) EXPECT_EQ(outcome(text), text);
}

TEST(HandlebarsSubstitution, ReplacesVariablesAndKeepsTheTextAround) {
  // An unresolved name renders as nothing and leaves its surroundings alone, so "a {{missing}} b"
  // keeps both spaces. A path that goes on below a missing value is no error either.
  expect_cases({
      {"{{name}}", "web"},
      {"http://{{name}}:{{port}}/", "http://web:8080/"},
      {"{{ name }}", "web"},
      {"{{name}}{{name}}", "webweb"},
      {"a {{missing}} b", "a  b"},
      {"{{missing.deeper.still}}", ""},
      {"{{nothing}}|{{empty}}", "|"},
  });
}

TEST(HandlebarsSubstitution, EscapesEachSpecialCharacterInDoubleBracesOnly) {
  struct Escape {
    std::string_view character;
    std::string_view entity;
  };
  const Escape escapes[] = {{"&", "&amp;"},  {"<", "&lt;"},   {">", "&gt;"},   {"\"", "&quot;"},
                            {"'", "&#x27;"}, {"`", "&#x60;"}, {"=", "&#x3D;"}};
  for (const Escape& e : escapes) {
    // For "&" the value is "a&b": double braces give "a&amp;b", while the triple and "{{&" forms
    // give "a&b" back.
    const Value context = obj({{"v", str("a" + std::string(e.character) + "b")}});
    const std::string raw = "a" + std::string(e.character) + "b";
    EXPECT_EQ(outcome("{{v}}", context), "a" + std::string(e.entity) + "b") << e.character;
    EXPECT_EQ(outcome("{{{v}}}", context), raw) << e.character;
    EXPECT_EQ(outcome("{{& v}}", context), raw) << e.character;
    // Text outside the tags is never escaped.
    EXPECT_EQ(outcome(raw + "{{v}}", context), raw + "a" + std::string(e.entity) + "b") << e.character;
  }
  // In the last row the tildes sit between the outer braces and the inner one; the tag still
  // counts as triple-braced and stays unescaped.
  expect_cases({
      {"{{html}}", "&lt;b class&#x3D;&quot;x&quot;&gt;Tom &amp; &#x27;Jerry&#x27; &#x60;&#x3D;&#x60;&lt;/b&gt;"},
      {"{{{html}}}", "<b class=\"x\">Tom & 'Jerry' `=`</b>"},
      {"{{~{html}~}}", "<b class=\"x\">Tom & 'Jerry' `=`</b>"},
  });
}

TEST(HandlebarsSubstitution, RendersScalarsLikeJavaScript) {
  // The first value is 2^64 - 1, beyond a signed 64-bit integer, so num could not hold it. In
  // "nested", inner arrays flatten into the comma list and null leaves an empty item, which gives
  // the two commas after 3.
  const Value context = obj({
      {"big", Value::unsigned_integer(18446744073709551615ull)},
      {"negative", num(-42)},
      {"whole", flt(2.0)},
      {"fraction", flt(0.1)},
      {"tiny", flt(1e-7)},
      {"huge", flt(1e21)},
      {"nested", arr({num(1), arr({num(2), num(3)}), Value::null(), obj({})})},
  });
  const Case cases[] = {
      {"{{big}}", "18446744073709551615"},
      {"{{negative}}", "-42"},
      {"{{whole}}", "2"},
      {"{{fraction}}", "0.1"},
      {"{{tiny}}", "1e-7"},
      {"{{huge}}", "1e+21"},
      {"{{nested}}", "1,2,3,,[object Object]"},
      {"{{.}}", "[object Object]"},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome(c.text, context), c.expected) << c.text;
  expect_cases({
      {"{{on}} {{off}}", "true false"},
      {"{{port}} {{ratio}} {{minus}} {{zero}}", "8080 0.25 -3 0"},
      {"{{items}}", "a,b,c"},
      {"{{none}}", ""},
      {"{{env}}", "[object Object]"},
  });
}

TEST(HandlebarsSubstitution, BackslashEscapesAnOpeningTag) {
  // C++ doubles the backslashes, so the first template holds a single one. An escape covers just
  // the "{{" right after it: in the third row the second "{{" still opens a live tag, giving
  // "{{web". Two backslashes render as one and leave the tag active.
  expect_cases({
      {"\\{{name}}", "{{name}}"},
      {"a \\{{name}} {{name}}", "a {{name}} web"},
      {"\\{{{{name}}", "{{web"},
      {"\\\\{{name}}", "\\web"},
      {"\\{{#if}}", "{{#if}}"},
      {"back\\slash {{name}}", "back\\slash web"},
  });
}

TEST(HandlebarsSubstitution, CommentsRenderNothing) {
  // A comment opened with "!--" runs on to "--}}", so the "}}" and the tag inside it do not end
  // it.
  expect_cases({
      {"a{{! a comment }}b", "ab"},
      {"a{{!-- has }} and {{name}} inside --}}b", "ab"},
      {"a{{!}}b", "ab"},
      {"a {{~! strips both sides ~}} b", "ab"},
      {"a {{~!-- long --~}} b", "ab"},
  });
}

TEST(HandlebarsSubstitution, LiteralsStandInForValues) {
  expect_cases({
      {"{{lookup env \"HOME\"}}", "/root"},
      {"{{lookup env 'PATH'}}", "/bin"},
      {"{{lookup items 1}}", "b"},
      {"{{eq \"a \\\"quoted\\\" b\" 'a \"quoted\" b'}}", "true"},
      {"{{eq -1.5 -1.5}} {{eq 3 3.0}} {{eq true true}} {{eq null undefined}}", "true true true true"},
      // A literal where a name belongs names a property, as in handlebars.
      {"{{\"odd name\"}}", "spaced"},
      {"{{[odd name]}}", "spaced"},
  });
}

}  // namespace
}  // namespace corvane::handlebars::test
